package javapinlarkstress;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicReference;
import javapinlark.GPIOAccess;
import javapinlarktest.Natives;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import pinlarksim.SimulatedBoard;

/**
 * Every pin call from 16 Java threads at once, each on a pin of its own, with
 * interrupts raised meanwhile. The result code is one value for the process,
 * so a thread may read another's; it must still always be a code that some
 * recording call produced: never a forwarding call's, never torn.
 */
class PinCallStressTest {
    private static final int THREADS = 16;
    private static final int ROUNDS = 3_000;
    private static final int BAD_PIN = 99;  // only forwarding calls use it: its code is theirs alone
    private static final int RESERVED_PIN = 0;

    /** One call of a round, and the code it leaves when run alone (null: a forwarding call). */
    private static final class Step {
        final String name;
        final Integer code;
        final java.util.function.IntConsumer call;

        Step(String name, Integer code, java.util.function.IntConsumer call) {
            this.name = name;
            this.code = code;
            this.call = call;
        }
    }

    /** A round on pin p; it ends in the state it started from. */
    private static final List<Step> ROUND = new ArrayList<>();

    private static void recording(String name, int code, java.util.function.IntConsumer call) {
        ROUND.add(new Step(name, code, call));
    }

    private static void forwarding(String name, java.util.function.IntConsumer call) {
        ROUND.add(new Step(name, null, call));
    }

    static {
        recording("setDirection out", SimulatedBoard.OK, p -> GPIOAccess.wrapperSetDirection(p, GPIOAccess.OUTPUT));
        forwarding("getPWMFreq bad pin", p -> GPIOAccess.wrapperGetPWMFreq(BAD_PIN));
        recording("set 1", SimulatedBoard.OK, p -> GPIOAccess.wrapperSet(p, 1));
        recording("get", SimulatedBoard.OK, p -> GPIOAccess.wrapperGet(p));
        forwarding("getPWMDuty bad pin", p -> GPIOAccess.wrapperGetPWMDuty(-BAD_PIN));
        recording("setPWM", SimulatedBoard.OK, p -> GPIOAccess.wrapperSetPWM(p, 1000, 50));
        recording("startPWM", SimulatedBoard.OK, p -> GPIOAccess.wrapperStartPWM(p));
        forwarding("isPWMRunning bad pin", p -> GPIOAccess.wrapperIsPWMRunning(BAD_PIN));
        recording("set while PWM runs", SimulatedBoard.BUSY, p -> GPIOAccess.wrapperSet(p, 0));
        recording("stopPWM", SimulatedBoard.OK, p -> GPIOAccess.wrapperStopPWM(p));
        recording("setIRQ on an output", SimulatedBoard.WRONG_DIRECTION,
                p -> GPIOAccess.wrapperSetIRQ(p, SimulatedBoard.IRQ_BOTH, 0));
        recording("setDirection in", SimulatedBoard.OK, p -> GPIOAccess.wrapperSetDirection(p, GPIOAccess.INPUT));
        recording("set on an input", SimulatedBoard.WRONG_DIRECTION, p -> GPIOAccess.wrapperSet(p, 1));
        forwarding("IRQEnabled bad pin", p -> GPIOAccess.wrapperIRQEnabled(BAD_PIN));
        recording("getDirection", SimulatedBoard.OK, p -> GPIOAccess.wrapperGetDirection(p));
        recording("enableIRQ unregistered", SimulatedBoard.NOT_CONFIGURED, p -> GPIOAccess.wrapperEnableIRQ(p, true));
        recording("setIRQ", SimulatedBoard.OK, p -> GPIOAccess.wrapperSetIRQ(p, SimulatedBoard.IRQ_BOTH, -1));
        forwarding("fire", p -> SimulatedBoard.fireIrq(p, SimulatedBoard.IRQ_RISING));
        recording("getIRQType", SimulatedBoard.OK, p -> GPIOAccess.wrapperGetIRQType(p));
        recording("setIRQ bad type", SimulatedBoard.BAD_ARGUMENT, p -> GPIOAccess.wrapperSetIRQ(p, 9, 0));
        forwarding("isPinUsable bad pin", p -> GPIOAccess.wrapperIsPinUsable(BAD_PIN));
        recording("resetIRQ", SimulatedBoard.OK, p -> GPIOAccess.wrappetResetIRQ(p));
        recording("startPWM reserved", SimulatedBoard.PIN_UNUSABLE, p -> GPIOAccess.wrapperStartPWM(RESERVED_PIN));
        forwarding("isAccessOk", p -> GPIOAccess.wrapperIsAccessOk());
        forwarding("getPWMFreq", p -> GPIOAccess.wrapperGetPWMFreq(p));
    }

    private static final boolean[] PRODUCED = new boolean[256];

    static {
        for (Step s : ROUND) {
            if (s.code != null) {
                PRODUCED[s.code] = true;
            }
        }
    }

    private static int pinOf(int thread) {
        int pin = 2 + thread;
        return pin >= 15 ? pin + 1 : pin;  // 15 is reserved
    }

    @BeforeEach
    @AfterEach
    void resetBoard() {
        SimulatedBoard.reset();
    }

    @Test
    void aRoundAloneLeavesTheCodesOfItsRecordingCalls() {
        int previous = GPIOAccess.wrapperGetLastResult();
        for (int round = 0; round < 2; round++) {
            for (Step s : ROUND) {
                s.call.accept(pinOf(0));
                int expected = s.code != null ? s.code : previous;
                assertEquals(expected, GPIOAccess.wrapperGetLastResult(), s.name + " in round " + round);
                previous = expected;
            }
        }
        assertTrue(!PRODUCED[SimulatedBoard.BAD_PIN] && !PRODUCED[SimulatedBoard.NO_ACCESS]);
    }

    private static final int[] EDGE_INTS = {Integer.MIN_VALUE, Integer.MIN_VALUE + 1, -2, -1, 0, 1, 2, 3, 4, 14, 15,
        16, 31, 32, 33, 100, 255, 256, 1_000_000, 1_000_001, Integer.MAX_VALUE - 1, Integer.MAX_VALUE};

    private static final List<Natives.Native> PIN_CALLS = Natives.pinCalls();

    private static int anyInt(java.util.Random random) {
        return random.nextBoolean() ? EDGE_INTS[random.nextInt(EDGE_INTS.length)] : random.nextInt();
    }

    /** Arbitrary arguments to every native, from several threads: the library's codes come back, nothing breaks. */
    @Test
    void arbitraryArgumentsFromEightThreads() throws Exception {
        AtomicReference<String> failure = new AtomicReference<>();
        Thread[] threads = new Thread[8];
        for (int t = 0; t < threads.length; t++) {
            final long seed = 0x5eed + t;
            threads[t] = new Thread(() -> {
                java.util.Random random = new java.util.Random(seed);
                for (int i = 0; i < 50_000 && failure.get() == null; i++) {
                    int pin = random.nextInt(4) == 0 ? anyInt(random) : random.nextInt(40) - 4;
                    int a = anyInt(random);
                    int b = anyInt(random);
                    // Every pin native in declaration order, and an interrupt.
                    int which = random.nextInt(PIN_CALLS.size() + 1);
                    if (which < PIN_CALLS.size()) {
                        PIN_CALLS.get(which).callOnPin(pin, a, b, random::nextBoolean);
                    } else {
                        SimulatedBoard.fireIrq(pin, a);
                    }
                    int code = GPIOAccess.wrapperGetLastResult();
                    if (code < SimulatedBoard.OK || code > SimulatedBoard.BUSY) {  // access is never lost here
                        failure.compareAndSet(null, "code " + code + " at call " + i + " of seed " + seed);
                    }
                }
            }, "arbitrary-" + t);
            threads[t].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        assertEquals(null, failure.get());
        assertTrue(SimulatedBoard.waitIdle(30_000));
    }

    @Test
    void sixteenThreadsOnlyEverSeeCodesThatRecordingCallsProduced() throws Exception {
        CyclicBarrier start = new CyclicBarrier(THREADS);
        AtomicReference<String> failure = new AtomicReference<>();
        Thread[] threads = new Thread[THREADS];
        for (int t = 0; t < THREADS; t++) {
            final int pin = pinOf(t);
            threads[t] = new Thread(() -> {
                try {
                    start.await();
                    for (int round = 0; round < ROUNDS && failure.get() == null; round++) {
                        for (Step s : ROUND) {
                            s.call.accept(pin);
                            int code = GPIOAccess.wrapperGetLastResult();
                            if (code < 0 || code >= PRODUCED.length || !PRODUCED[code]) {
                                failure.compareAndSet(null, "code " + code + " after " + s.name + " on pin " + pin);
                            }
                        }
                    }
                } catch (Exception e) {
                    failure.compareAndSet(null, e.toString());
                }
            }, "pin-caller-" + t);
            threads[t].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        assertEquals(null, failure.get());
        assertTrue(SimulatedBoard.waitIdle(30_000));

        // Each pin ended where its rounds leave it, and the code still follows calls.
        for (int t = 0; t < THREADS; t++) {
            assertEquals(false, GPIOAccess.wrapperGetDirection(pinOf(t)));
            assertEquals(SimulatedBoard.IRQ_NONE, GPIOAccess.wrapperGetIRQType(pinOf(t)));
            assertEquals(1000, GPIOAccess.wrapperGetPWMFreq(pinOf(t)));
        }
        GPIOAccess.wrapperSet(pinOf(0), 1);
        assertEquals(SimulatedBoard.WRONG_DIRECTION, GPIOAccess.wrapperGetLastResult());
        System.out.println("pin calls: " + (long) THREADS * ROUNDS * ROUND.size() + " from " + THREADS + " threads");
    }
}
