package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Pattern;
import java.util.stream.Stream;

import javapinlark.pins.Args;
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

/** What pins check is given and what it writes: refused before the first call, written whatever else fails. */
class CheckOutputsTest {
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

    static Stream<Arguments> refused() {
        return Stream.of(
                // case, the options (@ stands for the temporary directory), the line after "pins: check: "
                Arguments.of("a report in no directory", new String[] {"--report", "@/none/report.json"},
                        "--report @/none/report.json cannot be made: no such file or directory"),
                Arguments.of("a profile that is a directory", new String[] {"--write-profile", "@"},
                        "--write-profile @ is a directory"),
                Arguments.of("both in one file", new String[] {"--report", "@/x", "--write-profile", "@/./x"},
                        "--report and --write-profile name one file, @/x"),
                Arguments.of("a child timeout of months", new String[] {"--child-timeout", "20000000"},
                        "child timeout '20000000' is out of range (0.001 to 3600 seconds)"),
                Arguments.of("a child timeout past any long", new String[] {"--child-timeout", "1" + String.join("",
                        java.util.Collections.nCopies(30, "0"))}, "child timeout '1000000000000000000000000000000' is"
                                + " out of range (0.001 to 3600 seconds)"),
                Arguments.of("a child timeout of nothing", new String[] {"--child-timeout", "0.0000001"},
                        "child timeout '0.0000001' is out of range (0.001 to 3600 seconds)"),
                Arguments.of("a child timeout with an exponent", new String[] {"--child-timeout", "2e7"},
                        "child timeout '2e7' is not a number of seconds"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void badOutputsAndBoundsAreRefusedBeforeAnyCall(String name, String[] options, String line) throws IOException {
        List<String> args = new ArrayList<>(Arrays.asList("check", "--out", "6"));
        for (String o : options) {
            args.add(o.replace("@", dir.toString()));
        }
        PinsRun r = PinsRun.pins(args.toArray(new String[0]));
        assertEquals(2, r.status, r.toString());
        assertEquals("", r.out);
        assertTrue(r.err.startsWith("pins: check: " + line.replace("@", dir.toString()) + "\n"), r.err);
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp(), "no pin call was made");
        try (Stream<Path> left = Files.list(dir)) {
            assertEquals(0, left.count(), "nothing made");
        }
    }

    /**
     * A device is refused before the run, so the file system is made to
     * refuse the report: with files limited to 2 KB, the profile (under 1 KB)
     * fits and the report (about 4 KB) does not. The JVM ignores SIGXFSZ.
     */
    @Test
    void theProfileIsWrittenWhenTheReportCannotBe() throws Exception {
        Path profile = dir.resolve("found.profile");
        Path report = dir.resolve("report.json");
        List<String> cmd = new ArrayList<>(Arrays.asList("prlimit", "--fsize=2048"));
        cmd.addAll(ChildJvm.command(Arrays.asList("-XX:-UsePerfData"), Pins.class, "check", "--out", "6",
                "--report", report.toString(), "--write-profile", profile.toString()));
        Process p;
        try {
            p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        } catch (IOException e) {
            assumeTrue(false, "no prlimit here: " + e);
            return;
        }
        p.getOutputStream().close();
        String out = ChildJvm.readAll(p.getInputStream());
        assertEquals(1, p.waitFor(), out);
        assertTrue(out.contains("\npins: check: cannot write the report " + report + ": File too large\n"), out);
        assertTrue(new String(Files.readAllBytes(profile), StandardCharsets.US_ASCII).contains("\nok-code=0\n"));
        // Neither the report nor its partial file is left.
        try (Stream<Path> left = Files.list(dir)) {
            assertEquals(Arrays.asList("found.profile"), left.map(f -> f.getFileName().toString())
                    .collect(java.util.stream.Collectors.toList()));
        }
    }

    @Test
    void theRunSaysWhereEachValueCameFromAndTheReportIsTyped() throws IOException {
        Path given = dir.resolve("given.profile");
        Files.write(given, ProfileTest.WHOLE.getBytes(StandardCharsets.US_ASCII));
        Path report = dir.resolve("report.json");
        Path found = dir.resolve("found.profile");
        // No wire from 6 to 5 on this board: the loopback fails, the types stay unconfirmed.
        PinsRun r = PinsRun.pins("check", "--loopback", "6:5", "--profile", given.toString(), "--irq-setting", "0",
                "--burst", "5", "--report", report.toString(), "--write-profile", found.toString());
        assertEquals(1, r.status, r.toString());
        assertTrue(r.out.contains("INFO  1 setting: profile               from " + given + ": success 0 (file), irq types"
                + " 1,2,3 (file), setting 0 (option --irq-setting), pins 32 (default)\n"), r.out);

        String json = new String(Files.readAllBytes(report), StandardCharsets.UTF_8);
        assertTrue(Pattern.compile("\"nativeAccess\": (null|true|false),").matcher(json).find(), json);
        assertTrue(json.contains("\"profile\": {\"file\": \"" + given + "\", \"ok-code\": {\"value\": 0, \"from\": "
                + "\"file\"}, "), json);
        assertTrue(json.contains("\"pins\": {\"value\": 32, \"from\": \"default\"}}"), json);
        assertFalse(Pattern.compile(": \"(null|true|false|-?[0-9]+)\"").matcher(json).find(), "typed: " + json);

        String written = new String(Files.readAllBytes(found), StandardCharsets.US_ASCII);
        assertTrue(written.contains("irq types: as given, NOT confirmed: the loopback 6:5 did not show them"), written);
        assertFalse(written.contains("run with --loopback"), "--loopback was given: " + written);
        assertTrue(written.contains("# pins: the default, 32: the interface cannot tell; set the board's count\n"),
                written);
    }

    @Test
    void secondsAreHandedOnAsTheyAreRead() throws Args.Usage {
        for (String s : new String[] {"10", "0.5", "0.001", "3600", "2.123456789", "20"}) {
            long ns = Args.seconds(s, "t", 3600);
            assertEquals(s, Args.secondsText(ns));
            assertEquals(ns, Args.seconds(Args.secondsText(ns), "t", 3600));
        }
        assertEquals(10_000_000_000L, Args.seconds("10.0", "t", 3600));
        assertEquals("10", Args.secondsText(10_000_000_000L));
    }
}
