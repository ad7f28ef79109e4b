package javapinlarkstress;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.atomic.LongAdder;
import javapinlark.GPIOAccess;
import javapinlarktest.ForeignRegistrar;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import pinlarksim.SimulatedBoard;

/**
 * 10^6 interrupts reported from several board threads at once, while Java
 * threads re-register 10^4 times between two target classes. (References the
 * binding holds are counted on the fake JVM, reliability_test; here the real
 * JVM checks every JNI call.)
 */
class IrqStormStressTest {
    private static final int PIN = 9;
    /** Each keeps a copy of the target, refreshed after every change of class. */
    private static final int BOARD_THREADS = 10;
    private static final long EACH = 100_000;
    private static final long TOTAL = BOARD_THREADS * EACH;
    private static final int REGISTRATIONS = 10_000;
    private static final int REGISTRAR_THREADS = 2;
    /** Only guards against a hang; nothing here is timed. */
    private static final long STALL_MILLIS = 120_000;

    static final class First {
        static final LongAdder CALLS = new LongAdder();

        static void irqHandlerMethod(int pin, int type) {
            if (pin == PIN && type == SimulatedBoard.IRQ_RISING) {
                CALLS.increment();
            }
        }
    }

    static final class Second {
        static final LongAdder CALLS = new LongAdder();

        static void irqHandlerMethod(int pin, int type) {
            if (pin == PIN && type == SimulatedBoard.IRQ_RISING) {
                CALLS.increment();
            }
        }
    }

    @BeforeEach
    @AfterEach
    void resetBoard() {
        SimulatedBoard.reset();
    }

    private static int pinlarkThreads() {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            n += t.getName().equals("pinlark-irq") ? 1 : 0;
        }
        return n;
    }

    @Test
    void everyInterruptLandsInExactlyOneRegisteredClass() throws Exception {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        ForeignRegistrar.registerIrq(First.class, PIN, SimulatedBoard.IRQ_BOTH, 0);
        First.CALLS.reset();
        Second.CALLS.reset();
        int jvmThreadsBefore = threads.getThreadCount();
        int irqThreadsBefore = pinlarkThreads();

        AtomicBoolean stalled = new AtomicBoolean();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread[] registrars = new Thread[REGISTRAR_THREADS];
        for (int r = 0; r < REGISTRAR_THREADS; r++) {
            final int first = r;
            registrars[r] = new Thread(() -> {
                long deadline = System.nanoTime() + STALL_MILLIS * 1_000_000L;
                for (int i = first; i < REGISTRATIONS; i += REGISTRAR_THREADS) {
                    // Spread over the whole storm: one registration per
                    // TOTAL / REGISTRATIONS interrupts delivered.
                    while (SimulatedBoard.deliveredIrqs() < i * (TOTAL / REGISTRATIONS) && !stalled.get()) {
                        if (System.nanoTime() - deadline > 0) {
                            stalled.set(true);
                        }
                        Thread.yield();
                    }
                    Class<?> target = (i / REGISTRAR_THREADS) % 2 == 0 ? First.class : Second.class;
                    ForeignRegistrar.registerIrq(target, PIN, SimulatedBoard.IRQ_BOTH, 0);
                    if (GPIOAccess.wrapperGetLastResult() != SimulatedBoard.OK) {
                        failure.compareAndSet(null, new AssertionError("registration " + i + " failed"));
                    }
                }
            }, "registrar-" + r);
            registrars[r].start();
        }
        long delivered = SimulatedBoard.fireIrqBurstOn(BOARD_THREADS, PIN, SimulatedBoard.IRQ_RISING, EACH);
        for (Thread t : registrars) {
            t.join();
        }

        assertFalse(stalled.get(), "interrupts stopped arriving");
        if (failure.get() != null) {
            throw new AssertionError(failure.get());
        }
        assertEquals(TOTAL, delivered);
        assertEquals(TOTAL, First.CALLS.sum() + Second.CALLS.sum(), "interrupts lost or doubled");
        assertTrue(First.CALLS.sum() > 0 && Second.CALLS.sum() > 0,
                "both classes should have had a share: " + First.CALLS.sum() + "/" + Second.CALLS.sum());
        // The board's threads have ended, each detached on its way out.
        assertEquals(irqThreadsBefore, pinlarkThreads());
        assertEquals(jvmThreadsBefore, threads.getThreadCount());
        System.out.println("storm: " + delivered + " delivered, " + (TOTAL - First.CALLS.sum() - Second.CALLS.sum())
                + " lost, " + REGISTRATIONS + " registrations, first/second " + First.CALLS.sum() + "/"
                + Second.CALLS.sum());
    }

    @Test
    void repeatedStormsLeaveNoThreadBehind() {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        ForeignRegistrar.registerIrq(Second.class, PIN, SimulatedBoard.IRQ_BOTH, 0);
        int before = threads.getThreadCount();
        long peak = threads.getPeakThreadCount();
        for (int round = 0; round < 50; round++) {
            assertEquals(4 * 50L, SimulatedBoard.fireIrqBurstOn(4, PIN, SimulatedBoard.IRQ_RISING, 50));
            assertEquals(before, threads.getThreadCount(), "round " + round);
        }
        // 200 attaches in all, never more than 4 at a time.
        assertTrue(threads.getPeakThreadCount() <= Math.max(peak, before + 4L), "peak " + threads.getPeakThreadCount());
    }
}
