package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * wrapperExecCommand as the shell runs it: each call in a JVM of its own,
 * whose standard output the command shares.
 */
class ExecCommandTest {
    @TempDir
    Path dir;

    private static Processes.Run exec(String command, String message) throws Exception {
        Processes.Run run = Processes.runSupportMain(false, "exec", SupportMain.encode(command),
                SupportMain.encode(message));
        assertEquals(0, run.exitCode, run.toString());
        assertFalse(run.out.matches(Processes.JNI_WARNING) || run.err.matches(Processes.JNI_WARNING),
                run.toString());
        return run;
    }

    /** What the command printed, between the markers the caller prints around the call. */
    private static void assertPrints(String expected, String command, String message) throws Exception {
        Processes.Run run = exec(command, message);
        assertEquals(SupportMain.BEFORE + expected + SupportMain.RETURNED, run.out, run.toString());
    }

    static Stream<Arguments> commands() {
        return Stream.of(
                Arguments.of("[debug]echo out", "the message", "the message\nout\n"),
                Arguments.of("[debug] echo out", "blank kept", "blank kept\nout\n"),
                Arguments.of("[debug]echo out", null, "\nout\n"),
                Arguments.of("[debug]echo out", "", "\nout\n"),
                Arguments.of("[debug]false", "printed, then the command fails", "printed, then the command fails\n"),
                Arguments.of("echo plain", "ignored without the prefix", "plain\n"),
                Arguments.of("echo plain", null, "plain\n"),
                Arguments.of("echo not[debug]at start", "ignored", "not[debug]at start\n"),
                Arguments.of(" [debug]echo out", "ignored", ""),  // a command named "[debug]echo"
                Arguments.of("[DEBUG]echo out", "ignored", ""),   // likewise "[DEBUG]echo": not found
                Arguments.of("exit 3", "status discarded", ""),
                Arguments.of(null, "nothing runs", ""),
                Arguments.of(null, null, ""));
    }

    @ParameterizedTest
    @MethodSource("commands")
    void runsTheCommandAfterTheDebugMessage(String command, String message, String expected) throws Exception {
        assertPrints(expected, command, message);
    }

    static Stream<String> messages() {
        return Stream.of("it's", "'", "$(echo substituted)", "`echo substituted`", "$HOME ${PATH} ~ * ?",
                "a; b | c && d > e", "\"double\" 'single'", "two\nlines", "gr\u00fc\u00dfe \u20ac");
    }

    @ParameterizedTest
    @MethodSource("messages")
    void messageIsPrintedVerbatim(String message) throws Exception {
        assertPrints(message + "\ndone\n", "[debug]echo done", message);
    }

    @Test
    void messageCannotInjectCommands() throws Exception {
        Path mark = dir.resolve("injected");
        for (String message : new String[] {
                "'; touch " + mark + "; '", "'$(touch " + mark + ")'", "`touch " + mark + "`"}) {
            assertPrints(message + "\n", "[debug]true", message);
            assertFalse(Files.exists(mark), "ran code from the message " + message);
        }
    }
}
