package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Children forked while the interrupt target keeps changing can use every native. */
class ForkWhileRegisteringTest {
    @TempDir
    Path dir;

    @Test
    void everyChildForkedWhileTheTargetChangesCanUseEveryNative() throws Exception {
        ChildJvm.Result run = ChildJvm.run(180, Arrays.asList("-Xint"), ForkWhileRegistering.class, dir.toString());
        // Once: the assertions below point to it instead of repeating it.
        System.out.println(run.output);
        assertTrue(run.ended, "did not end");
        assertFalse(run.jniWarned(), "JNI warning in the output above");
        assertEquals(0, run.exitCode, "exit code; the failures are in the output above");
        assertTrue(run.output.contains("failures: 0"), "failures in the output above");
    }
}
