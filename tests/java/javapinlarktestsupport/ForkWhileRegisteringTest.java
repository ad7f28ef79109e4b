package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.regex.Pattern;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Children forked while the interrupt target keeps changing can use every native. */
class ForkWhileRegisteringTest {
    /** What each child's [debug] shell command echoes. */
    private static final Pattern SHELL_MESSAGE = Pattern.compile("child -?\\d+");

    @TempDir
    Path dir;

    @Test
    void everyChildForkedWhileTheTargetChangesCanUseEveryNative() throws Exception {
        ChildJvm.Result run = ChildJvm.run(180, Arrays.asList("-Xint"), ForkWhileRegistering.class, dir.toString());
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
        assertTrue(run.ended, "did not end");
        assertFalse(run.jniWarned(), "JNI warning in the output above");
        assertEquals(0, run.exitCode, "exit code; the failures are in the output above");
        assertTrue(run.output.contains("failures: 0"), "failures in the output above");
    }
}
