package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Children forked while the interrupt target keeps changing can use every native. */
class ForkWhileRegisteringTest {
    /** What each child's [debug] shell command echoes. */
    private static final Pattern SHELL_MESSAGE = Pattern.compile("child -?\\d+");
    /**
     * Longer than every bound inside the program (the first rounds', the
     * reports', each child's end), so that it fails first with its own
     * message whenever one of those is what stalls; this one catches a hang
     * none of them covers, such as a native call that never returns.
     */
    private static final long QUIET_MILLIS =
            TimeUnit.SECONDS.toMillis(ForkWhileRegistering.FIRST_ROUNDS_SECONDS) + 30_000;

    @TempDir
    Path dir;

    @Test
    void everyChildForkedWhileTheTargetChangesCanUseEveryNative() throws Exception {
        Processes.Watched run = Processes.runWhileProgressing(
                ChildJvm.command(Arrays.asList("-Xint"), ForkWhileRegistering.class, dir.toString()), QUIET_MILLIS);
        // Once, and without the children's shell messages, one per child: the
        // assertions below point to it instead of repeating it.
        StringBuilder shown = new StringBuilder();
        int messages = 0;
        for (String line : run.output.split("\n")) {
            if (SHELL_MESSAGE.matcher(line).matches()) {
                messages++;
            } else {
                shown.append(line).append('\n');
            }
        }
        System.out.print(shown);
        System.out.println("(and " + messages + " shell messages of the form 'child <id>')");
        assertTrue(run.ended, "made no progress for " + QUIET_MILLIS / 1000 + " s; its threads above");
        assertFalse(ChildJvm.JNI_WARNING.matcher(run.output).find(), "JNI warning in the output above");
        assertEquals(0, run.exitCode, "exit code; the failures are in the output above");
        assertTrue(run.output.contains("failures: 0"), "failures in the output above");
    }
}
