package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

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
 * of their own, whose standard output the commands share: one for the
 * parameterized cases, one for the injections ({@link SupportCalls}).
 */
class ExecCommandTest {
    /** The command of every message case. */
    private static final String DONE = "[debug]echo done";
    /** The calls of every parameterized case, made before the first case. */
    private static List<String[]> calls;
    private static SupportCalls cases;

    private static SupportCalls exec(List<String[]> commandsAndMessages) throws Exception {
        List<String[]> encoded = new ArrayList<>();
        for (String[] call : commandsAndMessages) {
            encoded.add(new String[] {SupportMain.encode(call[0]), SupportMain.encode(call[1])});
        }
        return new SupportCalls(false, "exec", encoded);
    }

    /** What the call of {@code command} with {@code message} printed. */
    private static String printedBy(String command, String message) {
        for (int i = 0; i < calls.size(); i++) {
            if (Objects.equals(calls.get(i)[0], command) && Objects.equals(calls.get(i)[1], message)) {
                return cases.printedBy(i);
            }
        }
        throw new AssertionError("no call of " + command + " with " + message);
    }

    @BeforeAll
    static void makeTheCasesCalls() throws Exception {
        calls = new ArrayList<>();
        commands().forEach(a -> calls.add(new String[] {(String) a.get()[0], (String) a.get()[1]}));
        messages().forEach(m -> calls.add(new String[] {DONE, m}));
        cases = exec(calls);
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
        assertEquals(expected, printedBy(command, message), cases.run::toString);
    }

    static Stream<String> messages() {
        return Stream.of("it's", "'", "$(echo substituted)", "`echo substituted`", "$HOME ${PATH} ~ * ?",
                "a; b | c && d > e", "\"double\" 'single'", "two\nlines", "gr\u00fc\u00dfe \u20ac");
    }

    @ParameterizedTest
    @MethodSource("messages")
    void messageIsPrintedVerbatim(String message) {
        assertEquals(message + "\ndone\n", printedBy(DONE, message), cases.run::toString);
    }

    @Test
    void messageCannotInjectCommands(@TempDir Path dir) throws Exception {
        Path[] marks = {dir.resolve("injected-0"), dir.resolve("injected-1"), dir.resolve("injected-2")};
        String[] messages = {"'; touch " + marks[0] + "; '", "'$(touch " + marks[1] + ")'", "`touch " + marks[2] + "`"};
        List<String[]> injections = new ArrayList<>();
        for (String message : messages) {
            injections.add(new String[] {"[debug]true", message});
        }
        SupportCalls injected = exec(injections);
        for (int i = 0; i < messages.length; i++) {
            assertEquals(messages[i] + "\n", injected.printedBy(i), injected.run::toString);
            assertFalse(Files.exists(marks[i]), "ran code from the message " + messages[i]);
        }
    }
}
