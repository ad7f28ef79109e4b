package javapinlarkstress;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;
import javapinlark.GPIOAccess;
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
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        for (int run = 0; run < EXIT_RUNS; run++) {
            ProcessBuilder pb = new ProcessBuilder(java, "-Xcheck:jni",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-cp", System.getProperty("pinlark.test.classpath", System.getProperty("java.class.path")),
                    EndIrqThreadAndExit.class.getName(), mode);
            pb.redirectErrorStream(true);
            Process child = pb.start();
            child.getOutputStream().close();
            String out = readAll(child.getInputStream());
            boolean ended = child.waitFor(60, TimeUnit.SECONDS);
            if (!ended) {
                child.destroyForcibly();
            }
            assertTrue(ended, "JVM did not exit:\n" + out);
            assertEquals(0, child.exitValue(), "run " + run + ":\n" + out);
            assertTrue(out.contains(EndIrqThreadAndExit.DONE), out);
            assertFalse(out.matches("(?s).*(WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs).*"), out);
        }
    }

    private static String readAll(InputStream in) throws java.io.IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        byte[] chunk = new byte[4096];
        for (int n; (n = in.read(chunk)) > 0; ) {
            buf.write(chunk, 0, n);
        }
        return new String(buf.toByteArray(), StandardCharsets.UTF_8);
    }
}
