package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import javapinlark.pins.Pins;
import javapinlarktest.ChildJvm;
import javapinlarktest.PinsRun;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import pinlarksim.SimulatedBoard;

/** The board profile: read strictly, with the line at fault named; written so that it reads back as it was. */
class ProfileTest {
    /** The vendor numbers every profile gives: the simulated board's. */
    static final String WHOLE = "ok-code=0\nirq-rising=1\nirq-falling=2\nirq-both=3\nirq-setting=0\n";
    /** The example of docs/pins.md, "The board profile", as it stands there. */
    static final String DOCS_EXAMPLE = "ok-code=0          # the result code of success\n"
            + "irq-rising=1       # GPIO_Irq_Type of rising, falling and both edges\n"
            + "irq-falling=2\n"
            + "irq-both=3\n"
            + "irq-setting=0      # setIrq's long setting, as mon and check pass it\n"
            + "pins=32            # the board's pin count: what info lists\n"
            + "result.1=BAD_PIN   # names for result codes, as many as known\n";

    @TempDir
    Path dir;

    @BeforeEach
    void powerOn() {
        SimulatedBoard.reset();
    }

    @AfterEach
    void powerOff() {
        SimulatedBoard.reset();
    }

    private Path write(String name, Object content) throws IOException {
        Path p = dir.resolve(name);
        Files.write(p, content instanceof byte[] ? (byte[]) content : ((String) content).getBytes(StandardCharsets.UTF_8));
        return p;
    }

    private static byte[] bytes(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    static Stream<Arguments> badProfiles() {
        String wrong = "ok-code=0\nirq-rising=1\nirq-falling=1\nirq-both=3\nirq-setting=0\n";
        return Stream.of(
                // case, what the file holds (null: no file), further options, exit status, the first line of
                // standard error after "pins: " (@ stands for the file)
                Arguments.of("no ok-code", "irq-rising=1\nirq-falling=2\nirq-both=3\nirq-setting=0\n", none(), 2,
                        "profile @: missing ok-code (a profile gives each of ok-code, irq-rising, irq-falling, irq-both,"
                                + " irq-setting)"),
                Arguments.of("no both type, no setting", "ok-code=0\nirq-rising=1\nirq-falling=2\n", none(), 2,
                        "profile @: missing irq-both, irq-setting (a profile gives each of"),
                Arguments.of("a key twice", WHOLE + "ok-code=1\n", none(), 2,
                        "profile @ line 6: ok-code given again (first on line 1)"),
                Arguments.of("a code named twice, spelt two ways", WHOLE + "result.1=A\nresult.01=B\n", none(), 2,
                        "profile @ line 7: result.1 given again (first on line 6)"),
                Arguments.of("rising and falling alike", wrong, none(), 2,
                        "irq types: irq-rising and irq-falling are both 1 (profile @ line 2; profile @ line 3): each edge"
                                + " needs a type of its own"),
                Arguments.of("types alike by option", WHOLE, opts("--irq-types", "4,8,4"), 2,
                        "irq types: irq-rising and irq-both are both 4 (option --irq-types; option --irq-types)"),
                Arguments.of("two --profile options", WHOLE, opts("--profile", "/dev/null"), 2,
                        "option --profile given twice ('@', '/dev/null')"),
                Arguments.of("--ok-code twice", WHOLE, opts("--ok-code", "0", "--ok-code=1"), 2,
                        "option --ok-code given twice ('0', '1')"),
                Arguments.of("a number out of range", WHOLE.replace("ok-code=0", "ok-code=99999999999"), none(), 2,
                        "profile @ line 1: ok-code '99999999999' is out of range (-2147483648 to 2147483647)"),
                Arguments.of("an option out of range", WHOLE, opts("--ok-code", "-99999999999"), 2,
                        "ok code '-99999999999' is out of range (-2147483648 to 2147483647)"),
                Arguments.of("no pins", WHOLE + "pins=0\n", none(), 2,
                        "profile @ line 6: pins '0' is out of range (1 to 65536)"),
                Arguments.of("not a number", WHOLE.replace("irq-setting=0", "irq-setting=zero"), none(), 2,
                        "profile @ line 5: irq-setting 'zero' is not a number"),
                Arguments.of("an unknown key", WHOLE + "irq-types=1,2,3\n", none(), 2,
                        "profile @ line 6: unknown key 'irq-types'"),
                Arguments.of("a code that is no number", WHOLE + "result.x=X\n", none(), 2,
                        "profile @ line 6: result.x 'x' is not a number"),
                Arguments.of("a name of nothing but a comment", WHOLE + "result.5=   # none yet\n", none(), 2,
                        "profile @ line 6: result.5 has no name"),
                Arguments.of("a continuation line", "ok-code=\\\n0\n" + WHOLE.substring(10), none(), 2,
                        "profile @ line 1: ends in a backslash: continuation lines are not read"),
                Arguments.of("not UTF-8", bytes(WHOLE + "result.1=f\u00fcr\n"), none(), 2,
                        "profile @ line 6: is not UTF-8 (write other characters as \\uXXXX)"),
                Arguments.of("a broken \\u escape", WHOLE + "result.1=\\u00g1\n", none(), 2,
                        "profile @ line 6: \\u needs four hexadecimal digits, not '00g1'"),
                Arguments.of("a file the size of a log", WHOLE + "#" + new String(new char[1 << 20]).replace('\0', 'x'),
                        none(), 2, "profile @ is larger than 1048576 bytes: no profile"),
                Arguments.of("no file", null, none(), 2, "profile @ cannot be read: no such file or directory"));
    }

    private static List<String> none() {
        return new ArrayList<>();
    }

    private static List<String> opts(String... o) {
        return Arrays.asList(o);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badProfiles")
    void aBadProfileIsRefusedWithItsLineBeforeAnyCall(String name, Object content, List<String> options, int status,
            String line) throws IOException {
        Path file = content == null ? dir.resolve("missing.profile") : write("bad.profile", content);
        List<String> args = new ArrayList<>(Arrays.asList("get", "6", "--profile", file.toString()));
        args.addAll(options);
        PinsRun r = PinsRun.pins(args.toArray(new String[0]));
        assertEquals(status, r.status, r.toString());
        assertEquals("", r.out);
        String first = r.err.substring(0, r.err.indexOf('\n'));
        assertTrue(first.startsWith("pins: " + line.replace("@", file.toString())), first);
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp(), "no pin call was made");
    }

    static Stream<Arguments> goodProfiles() {
        return Stream.of(
                // case, what the file holds; each names result 1 BAD_PIN
                Arguments.of("the docs' example, comments after values", DOCS_EXAMPLE),
                Arguments.of("a byte-order mark", "\ufeff" + WHOLE + "result.1=BAD_PIN\n"),
                Arguments.of("CR LF line ends", (WHOLE + "result.1=BAD_PIN\n").replace("\n", "\r\n")),
                Arguments.of("':' and blanks between key and value, '!' comments",
                        "! the other comment\nok-code: 0\nirq-rising 1\n  irq-falling = 2\nirq-both\t3\nirq-setting=0\n"
                                + "result.1 = BAD_PIN\n"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("goodProfiles")
    void theFormsOfTheFormatAreRead(String name, String content) throws IOException {
        Path file = write("good.profile", content);
        assertEquals(0, PinsRun.pins("get", "6", "--profile", file.toString()).status);
        PinsRun bad = PinsRun.pins("get", "40", "--profile", file.toString());
        assertEquals("pins: get: pin 40: wrapperGet reported result 1 (BAD_PIN)\n", bad.err);
    }

    @Test
    void anOptionStandsInForAKeyTheFileLacks() throws IOException {
        Path file = write("partial.profile", WHOLE.replace("ok-code=0\n", "").replace("irq-both=3\n", ""));
        assertEquals(2, PinsRun.pins("get", "6", "--profile", file.toString(), "--ok-code", "0").status,
                "irq-both is still missing");
        PinsRun r = PinsRun.pins("get", "6", "--profile", file.toString(), "--ok-code", "0", "--irq-types", "1,2,3");
        assertEquals(0, r.status, r.toString());
    }

    @Test
    void infoListsThePinsOfTheProfile() throws IOException {
        Path file = write("forty.profile", WHOLE + "pins=40\n");
        PinsRun r = PinsRun.pins("info", "--profile", file.toString());
        assertEquals(0, r.status, r.toString());
        String[] lines = r.out.split("\n");
        assertEquals(1 + 40, lines.length, r.out);
        assertEquals("39 no - - - - - - - -", lines[40].trim().replaceAll(" +", " "));
        assertEquals(1 + SimulatedBoard.PIN_COUNT, PinsRun.pins("info").out.split("\n").length, "32 by default");
    }

    /** Names that a careless reader or writer changes; each is the name of a code the simulated board returns. */
    static final String[][] NAMES = {
        // code, the name, as the hand-made profile holds it, as --write-profile writes it, the command that makes the code
        {"0", "f\u00fcr \u00e9\u20ac", "f\u00fcr \\u00e9\\u20ac", "f\\u00fcr \\u00e9\\u20ac", "get 6 --ok-code 9"},
        {"1", "two\nlines\nok-code=7", "two\\nlines\\nok-code\\=7", "two\\nlines\\nok-code\\=7", "get 40"},
        {"2", "back\\slash \\u0041 \\", "back\\\\slash \\\\u0041 \\\\", "back\\\\slash \\\\u0041 \\\\", "get 15"},
        {"3", "a=b:c#d!e", "a\\=b\\:c\\#d\\!e", "a\\=b\\:c\\#d\\!e", "pwm 5 start"},
        {"4", "  spaced\t ", "\\ \\ spaced\\t\\ ", "\\  spaced\\t\\ ", "pwm 5 0 50"},
    };

    private static void assertNamesRead(Path profile) {
        for (String[] n : NAMES) {
            List<String> args = new ArrayList<>(Arrays.asList(n[4].split(" ")));
            args.addAll(Arrays.asList("--profile", profile.toString()));
            PinsRun r = PinsRun.pins(args.toArray(new String[0]));
            assertEquals(1, r.status, r.toString());
            assertTrue(r.err.endsWith(" reported result " + n[0] + " (" + n[1] + ")\n"), "name " + n[0] + ": " + r.err);
        }
    }

    /** The key lines of a profile, without its comments (they name the run). */
    private static String keys(Path profile) throws IOException {
        return Files.readAllLines(profile, StandardCharsets.UTF_8).stream().filter(l -> !l.startsWith("#"))
                .collect(Collectors.joining("\n"));
    }

    @Test
    void whatTheCheckWritesReadsBackAsItWasAndIsWrittenAgainTheSame() throws IOException {
        StringBuilder text = new StringBuilder(WHOLE);
        for (String[] n : NAMES) {
            text.append("result.").append(n[0]).append('=').append(n[2]).append('\n');
        }
        Path given = write("given.profile", text.toString());
        assertNamesRead(given);

        Path found = dir.resolve("found.profile");
        PinsRun first = PinsRun.pins("check", "--out", "6", "--profile", given.toString(), "--write-profile",
                found.toString());
        assertEquals(0, first.status, first.toString());
        assertNamesRead(found);
        byte[] written = Files.readAllBytes(found);
        for (byte b : written) {
            assertTrue(b == '\n' || (b >= 0x20 && b < 0x7f), "printable ASCII only, not " + (b & 0xff));
        }
        StringBuilder expected = new StringBuilder(WHOLE).append("pins=32");
        for (String[] n : NAMES) {
            expected.append("\nresult.").append(n[0]).append('=').append(n[3]);
        }
        assertEquals(expected.toString(), keys(found));

        Path again = dir.resolve("again.profile");
        PinsRun second = PinsRun.pins("check", "--out", "6", "--profile", found.toString(), "--write-profile",
                again.toString());
        assertEquals(0, second.status, second.toString());
        assertEquals(keys(found), keys(again));
    }

    @Test
    void aBrokenProfileInTheEnvironmentLeavesHelpAloneAndRefusesCommands() throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("PINS_PROFILE", dir.resolve("missing.profile").toString());
        env.put(SimulatedBoard.BOARD_ENVIRONMENT, "private");
        for (String[] help : new String[][] {{"--help"}, {"get", "--help"}, {"--version"}}) {
            ChildJvm.Result r = ChildJvm.run(60, env, new ArrayList<String>(), Pins.class, help);
            assertEquals(0, r.exitCode, Arrays.toString(help) + ": " + r.output);
            assertTrue(r.output.startsWith(help[0].equals("--version") ? "pins (javapinlark) " : "usage: pins "),
                    r.output);
        }
        ChildJvm.Result get = ChildJvm.run(60, env, new ArrayList<String>(), Pins.class, "get", "6");
        assertEquals(2, get.exitCode, get.output);
        assertTrue(get.output.startsWith("pins: profile " + env.get("PINS_PROFILE") + " cannot be read: no such file"),
                get.output);
    }
}
