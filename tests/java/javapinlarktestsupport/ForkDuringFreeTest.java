package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Path;
import java.util.Arrays;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A JVM child of wrapperForkSet forked while another thread of the JVM is
 * inside free() with the allocator's lock: it must allocate. A C library
 * whose fork does not hold that lock (uClibc-ng 1.0.35 as released) hangs
 * it at its first allocation.
 */
class ForkDuringFreeTest {
    @TempDir
    Path dir;

    @Test
    void childOfWrapperForkSetAllocates() throws Exception {
        ChildJvm.Result run = ChildJvm.run(120, Arrays.asList("-XX:+AllowUserSignalHandlers"),
                ForkDuringFreeMain.class, dir.toString());
        assertTrue(run.ended, "the forking JVM did not end within 120 s:\n" + run.output);
        // A sanitizer's allocator, preloaded (scripts/sanitize.sh), places no chunk right after another.
        assumeTrue(run.exitCode != ForkDuringFreeMain.CANNOT_PARK, run.output);
        assertFalse(run.jniWarned(), run.output);
        // -Xcheck:jni's own ("Warning: SIGSEGV handler modified!"), were the park's handler seen.
        assertFalse(run.output.contains("Warning"), run.output);
        assertEquals(0, run.exitCode, run.output);
    }
}
