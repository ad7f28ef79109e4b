package javapinlarkstress;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;
import javapinlark.GPIOAccess;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import pinlarksim.SimulatedBoard;

/** The board's interrupt thread ending while attached to the JVM. */
class IrqThreadEndTest {
    private static final int PIN = 5;
    private static final int CYCLES = 200;
    private static final int EXIT_RUNS = 10;

    private final BlockingQueue<Thread> seen = new ArrayBlockingQueue<>(16);

    @BeforeEach
    void listen() {
        SimulatedBoard.reset();
        GPIOAccess.registerIrq(PIN, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> seen.add(Thread.currentThread()));
    }

    @AfterEach
    void resetBoard() {
        GPIOAccess.setIrqListener(PIN, null);
        SimulatedBoard.reset();
    }

    private Thread interruptThread() throws InterruptedException {
        assertTrue(SimulatedBoard.fireIrq(PIN, SimulatedBoard.IRQ_RISING));
        Thread t = seen.poll(30, TimeUnit.SECONDS);
        assertTrue(t != null, "no interrupt arrived");
        return t;
    }

    @Test
    void endedThreadIsDetachedEveryTimeAndNoneAccumulate() throws Exception {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        SimulatedBoard.endIrqThread();
        int before = threads.getThreadCount();
        Thread previous = null;
        for (int i = 0; i < CYCLES; i++) {
            Thread t = interruptThread();
            assertEquals("pinlark-irq", t.getName());
            assertNotSame(previous, t, "a new board thread is a new Java thread");
            SimulatedBoard.endIrqThread();  // returns once the thread, and its detach, are done
            assertFalse(t.isAlive(), "cycle " + i + ": ended thread still attached");
            assertEquals(before, threads.getThreadCount(), "cycle " + i);
            previous = t;
        }
    }

    @Test
    void threadEndedFromItsOwnHandlerIsDetached() throws Exception {
        GPIOAccess.setIrqListener(PIN, (pin, type) -> {
            SimulatedBoard.endIrqThread();
            seen.add(Thread.currentThread());
        });
        for (int i = 0; i < 20; i++) {
            Thread t = interruptThread();
            t.join(30_000);
            assertFalse(t.isAlive(), "round " + i);
        }
    }

    /** Each mode in fresh JVMs, several times: the exit must be clean every time. */
    @ParameterizedTest
    @ValueSource(strings = {"main", "handler"})
    void jvmExitsNormallyAfterTheThreadEnded(String mode) throws Exception {
        for (int run = 0; run < EXIT_RUNS; run++) {
            ChildJvm.Result child = ChildJvm.run(60, EndIrqThreadAndExit.class, mode);
            assertTrue(child.ended, "JVM did not exit:\n" + child.output);
            assertEquals(0, child.exitCode, "run " + run + ":\n" + child.output);
            assertTrue(child.output.contains(EndIrqThreadAndExit.DONE), child.output);
            assertFalse(child.jniWarned(), child.output);
        }
    }
}
