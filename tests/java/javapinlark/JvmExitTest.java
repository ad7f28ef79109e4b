package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** A JVM whose interrupt thread is alive and attached still exits normally. */
class JvmExitTest {
    @Test
    void exitsWhileTheInterruptThreadIsAttached() throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        ProcessBuilder pb = new ProcessBuilder(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("pinlark.test.classpath", System.getProperty("java.class.path")),
                ExitWithAttachedIrqThread.class.getName());
        pb.redirectErrorStream(true);
        Process child = pb.start();
        boolean ended = child.waitFor(60, TimeUnit.SECONDS);
        if (!ended) {
            child.destroyForcibly();
        }
        String out = readAll(child.getInputStream());
        assertTrue(ended, "JVM did not exit:\n" + out);
        assertEquals(0, child.exitValue(), out);
        assertTrue(out.contains(ExitWithAttachedIrqThread.READY), out);
        assertFalse(out.matches("(?s).*(WARNING in native method|FATAL ERROR in native method).*"), out);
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
