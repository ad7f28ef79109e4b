package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * wrapperExecCommand as the shell runs it: the calls made in turn in a JVM
 * of their own, whose standard output the commands share. One JVM serves
 * every case (where a JVM takes seconds to start, one per case is most of
 * the suite's time); the marker printed before each call tells what that
 * call printed.
 */
class ExecCommandTest {
    @TempDir
    Path dir;

    /** The command of every message case. */
    private static final String DONE = "[debug]echo done";
    /** The calls of every parameterized case, made before the first case. */
    private static Calls cases;

    /** Calls made in one JVM, and what it printed. */
    private static final class Calls {
        final List<String[]> calls;
        final Processes.Run run;
        /** Whether the JVM ended well and warned of nothing: judged once, for every call of it. */
        private final boolean sound;

        Calls(List<String[]> calls) throws Exception {
            this.calls = calls;
            List<String> args = new ArrayList<>();
            args.add("exec");
            for (String[] call : calls) {
                args.add(SupportMain.encode(call[0]));
                args.add(SupportMain.encode(call[1]));
            }
            // A bound against a hang; each call forks a shell.
            run = Processes.runSupportMain(false, 60 + 10 * calls.size(), args.toArray(new String[0]));
            sound = run.exitCode == 0
                    && !(run.out.matches(Processes.JNI_WARNING) || run.err.matches(Processes.JNI_WARNING))
                    && run.out.startsWith(SupportMain.BEFORE + SupportMain.execMarker(0))
                    && run.out.endsWith(SupportMain.RETURNED);
        }

        /** What call {@code i} printed: from its marker up to the next call's, or to the end of the calls. */
        String printedBy(int i) {
            assertTrue(sound, run::toString);
            int from = run.out.indexOf(SupportMain.execMarker(i));
            assertTrue(from >= 0, () -> "no call " + i + "\n" + run);
            from += SupportMain.execMarker(i).length();
            String next = i + 1 < calls.size() ? SupportMain.execMarker(i + 1) : SupportMain.RETURNED;
            int to = run.out.indexOf(next, from);
            assertTrue(to >= 0, () -> "call " + i + " did not return\n" + run);
            return run.out.substring(from, to);
        }

        /** What the call of {@code command} with {@code message} printed. */
        String printedBy(String command, String message) {
            for (int i = 0; i < calls.size(); i++) {
                if (Objects.equals(calls.get(i)[0], command) && Objects.equals(calls.get(i)[1], message)) {
                    return printedBy(i);
                }
            }
            throw new AssertionError("no call of " + command + " with " + message);
        }
    }

    @BeforeAll
    static void makeTheCasesCalls() throws Exception {
        List<String[]> calls = new ArrayList<>();
        commands().forEach(a -> calls.add(new String[] {(String) a.get()[0], (String) a.get()[1]}));
        messages().forEach(m -> calls.add(new String[] {DONE, m}));
        cases = new Calls(calls);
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
    void runsTheCommandAfterTheDebugMessage(String command, String message, String expected) {
        assertEquals(expected, cases.printedBy(command, message), cases.run::toString);
    }

    static Stream<String> messages() {
        return Stream.of("it's", "'", "$(echo substituted)", "`echo substituted`", "$HOME ${PATH} ~ * ?",
                "a; b | c && d > e", "\"double\" 'single'", "two\nlines", "gr\u00fc\u00dfe \u20ac");
    }

    @ParameterizedTest
    @MethodSource("messages")
    void messageIsPrintedVerbatim(String message) {
        assertEquals(message + "\ndone\n", cases.printedBy(DONE, message), cases.run::toString);
    }

    @Test
    void messageCannotInjectCommands() throws Exception {
        Path[] marks = {dir.resolve("injected-0"), dir.resolve("injected-1"), dir.resolve("injected-2")};
        String[] messages = {"'; touch " + marks[0] + "; '", "'$(touch " + marks[1] + ")'", "`touch " + marks[2] + "`"};
        List<String[]> calls = new ArrayList<>();
        for (String message : messages) {
            calls.add(new String[] {"[debug]true", message});
        }
        Calls injected = new Calls(calls);
        for (int i = 0; i < messages.length; i++) {
            assertEquals(messages[i] + "\n", injected.printedBy(i), injected.run::toString);
            assertFalse(Files.exists(marks[i]), "ran code from the message " + messages[i]);
        }
    }
}
