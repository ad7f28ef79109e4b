package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import javapinlarktest.ChildJvm;
import javapinlarktest.ForeignRegistrar;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import pinlarksim.SimulatedBoard;

/** Interrupts reported on the board's own thread reach Java. */
class InterruptForwardingTest {
    private static final int PIN_A = 5;
    private static final int PIN_B = 7;

    /** Interrupts as a listener saw them. */
    static final class Seen implements IrqListener {
        final List<int[]> events = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();

        @Override
        public synchronized void onInterrupt(int pin, int type) {
            events.add(new int[] {pin, type});
            threads.add(Thread.currentThread());
        }

        synchronized int count() {
            return events.size();
        }
    }

    /** Another class that declares the callback. */
    static final class OtherTarget {
        static final AtomicInteger CALLS = new AtomicInteger();
        static volatile int lastPin = -1;

        static void irqHandlerMethod(int pin, int type) {
            lastPin = pin;
            CALLS.incrementAndGet();
        }
    }

    /** A class with no callback at all. */
    static final class NoHandlerTarget {
    }

    /** A callback that throws on every call. */
    static final class ThrowingTarget {
        static final AtomicInteger CALLS = new AtomicInteger();

        static void irqHandlerMethod(int pin, int type) {
            CALLS.incrementAndGet();
            throw new IllegalStateException("thrown by the handler itself");
        }
    }

    @BeforeEach
    void resetBoard() {
        SimulatedBoard.reset();
    }

    @AfterEach
    void dropListeners() {
        GPIOAccess.setIrqListener(PIN_A, null);
        GPIOAccess.setIrqListener(PIN_B, null);
        GPIOAccess.setListenerErrorHandler(null);
        SimulatedBoard.reset();
    }

    /**
     * Waits for the board's queue to empty, for as long as it keeps
     * delivering: the bound is on progress, not on the time a burst takes
     * (minutes where the JVM only interprets).
     */
    private static void idle() {
        long delivered = SimulatedBoard.deliveredIrqs();
        while (!SimulatedBoard.waitIdle(10_000)) {
            long now = SimulatedBoard.deliveredIrqs();
            assertTrue(now > delivered, "board delivered no interrupt for 10 s, " + now + " delivered in all");
            delivered = now;
        }
    }

    @Test
    void drivenEdgeArrivesOnTheBoardsThread() {
        Seen seen = new Seen();
        GPIOAccess.registerIrq(PIN_A, SimulatedBoard.IRQ_RISING, -1, seen);
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
        SimulatedBoard.driveInput(PIN_A, 1);
        SimulatedBoard.driveInput(PIN_A, 0);  // falling: not asked for
        idle();

        assertEquals(1, seen.count());
        assertEquals(PIN_A, seen.events.get(0)[0]);
        assertEquals(SimulatedBoard.IRQ_RISING, seen.events.get(0)[1]);
        Thread irqThread = seen.threads.get(0);
        assertNotSame(Thread.currentThread(), irqThread);
        assertTrue(irqThread.isDaemon(), "interrupt thread must not hold up JVM exit");
        assertEquals("pinlark-irq", irqThread.getName());
    }

    @Test
    void pinAndTypeArriveAsTheLibraryReportsThem() {
        Seen seen = new Seen();
        GPIOAccess.registerIrq(PIN_B, SimulatedBoard.IRQ_BOTH, 0, seen);
        SimulatedBoard.fireIrq(PIN_B, 2);
        idle();
        assertEquals(1, seen.count());
        assertEquals(7, seen.events.get(0)[0]);
        assertEquals(2, seen.events.get(0)[1]);
    }

    @Test
    void latestRegisteringClassReceivesEveryPin() {
        Seen seen = new Seen();
        GPIOAccess.registerIrq(PIN_A, SimulatedBoard.IRQ_BOTH, 0, seen);
        int before = OtherTarget.CALLS.get();
        ForeignRegistrar.registerIrq(OtherTarget.class, PIN_B, SimulatedBoard.IRQ_BOTH, 0);
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        idle();
        assertEquals(PIN_A, OtherTarget.lastPin);
        SimulatedBoard.fireIrq(PIN_B, SimulatedBoard.IRQ_RISING);
        idle();
        assertEquals(PIN_B, OtherTarget.lastPin);
        assertEquals(before + 2, OtherTarget.CALLS.get());
        assertEquals(0, seen.count());
    }

    @Test
    void classWithoutHandlerDropsInterruptsUntilReplaced() {
        Seen seen = new Seen();
        GPIOAccess.setIrqListener(PIN_A, seen);
        ForeignRegistrar.registerIrq(NoHandlerTarget.class, PIN_A, SimulatedBoard.IRQ_BOTH, 0);
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_FALLING);
        idle();
        assertEquals(2, SimulatedBoard.deliveredIrqs());
        assertEquals(0, seen.count());

        GPIOAccess.wrapperSetIRQ(PIN_A, SimulatedBoard.IRQ_BOTH, 0);
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        idle();
        assertEquals(1, seen.count());
    }

    @Test
    void throwingListenerDoesNotStopLaterInterrupts() {
        AtomicReference<Throwable> reported = new AtomicReference<>();
        GPIOAccess.setListenerErrorHandler((thread, error) -> reported.set(error));
        AtomicInteger calls = new AtomicInteger();
        GPIOAccess.registerIrq(PIN_A, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> {
            if (calls.incrementAndGet() == 1) {
                throw new IllegalArgumentException("first interrupt fails");
            }
        });
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_FALLING);
        idle();
        assertEquals(2, calls.get());
        assertTrue(reported.get() instanceof IllegalArgumentException);
    }

    @Test
    void throwingCallbackIsClearedBeforeTheNextInterrupt() {
        int before = ThrowingTarget.CALLS.get();
        ForeignRegistrar.registerIrq(ThrowingTarget.class, PIN_A, SimulatedBoard.IRQ_BOTH, 0);
        for (int i = 0; i < 3; i++) {
            SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        }
        idle();
        assertEquals(before + 3, ThrowingTarget.CALLS.get());

        Seen seen = new Seen();
        GPIOAccess.registerIrq(PIN_A, SimulatedBoard.IRQ_BOTH, 0, seen);
        SimulatedBoard.fireIrq(PIN_A, SimulatedBoard.IRQ_RISING);
        idle();
        assertEquals(1, seen.count());
    }

    /**
     * The registrar keeps changing the target for as long as the burst is
     * being delivered (and at least {@code registrations} times), so that
     * every interrupt meets a change under way: a registrar of a fixed
     * count is done within a few thousand interrupts, and those after it
     * race nothing.
     */
    @Test
    void noInterruptIsLostWhileAnotherThreadReRegisters() throws Exception {
        final int interrupts = 20_000;
        final int registrations = 2_000;
        AtomicInteger toGpioAccess = new AtomicInteger();
        GPIOAccess.registerIrq(PIN_A, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> toGpioAccess.incrementAndGet());
        int otherBefore = OtherTarget.CALLS.get();

        AtomicBoolean delivering = new AtomicBoolean(true);
        AtomicInteger registered = new AtomicInteger();
        Thread registrar = new Thread(() -> {
            for (int i = 0; i < registrations || delivering.get(); i++) {
                if (i % 2 == 0) {
                    ForeignRegistrar.registerIrq(OtherTarget.class, PIN_B, SimulatedBoard.IRQ_BOTH, 0);
                } else {
                    GPIOAccess.wrapperSetIRQ(PIN_B, SimulatedBoard.IRQ_BOTH, 0);
                }
                registered.incrementAndGet();
            }
        });
        assertTrue(SimulatedBoard.fireIrqBurst(PIN_A, SimulatedBoard.IRQ_RISING, interrupts));
        registrar.start();
        try {
            idle();
        } finally {
            delivering.set(false);
            registrar.join();
        }

        int delivered = toGpioAccess.get() + OtherTarget.CALLS.get() - otherBefore;
        assertEquals(interrupts, delivered, registered.get() + " registrations meanwhile");
        assertEquals(interrupts, SimulatedBoard.deliveredIrqs());
    }

    /**
     * A refused interrupt leaves a trace: the count Java reads grows by one
     * for it, and by nothing for the interrupts delivered around it.
     */
    @Test
    void anInterruptRefusedAtAHeldForkIsCounted() throws Exception {
        ChildJvm.Result child = ChildJvm.run(120, IrqRefusedDuringAHeldFork.class);
        assertTrue(child.ended, child.output);
        assertEquals(0, child.exitCode, child.output);
        assertTrue(child.output.contains("refused 0 1 1 delivered 2 child 0"), child.output);
        assertFalse(child.jniWarned(), child.output);
    }
}
