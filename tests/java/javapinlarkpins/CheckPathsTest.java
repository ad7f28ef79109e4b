package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Pattern;
import java.util.stream.Stream;

import javapinlark.pins.Pins;
import javapinlarktest.ChildJvm;
import javapinlarktest.PinsRun;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;
import pinlarksim.SimulatedBoard;

/**
 * The paths pins check opens: refused by their kind before anything is
 * opened, each in a JVM of its own that a blocking open would hold; and
 * records in a directory of any name. Every case starts JVMs: apart from
 * CheckOutputsTest, whose cases the emulated guest runs too.
 */
class CheckPathsTest {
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

    static Stream<Arguments> notFiles() {
        return Stream.of(
                // case, the options (@ stands for a FIFO, made first), the environment's PINS_PROFILE, the line
                Arguments.of("a report that is a FIFO", new String[] {"--report", "@"}, null,
                        "pins: check: --report @ is a FIFO, not a file"),
                Arguments.of("a profile written to a FIFO", new String[] {"--write-profile", "@"}, null,
                        "pins: check: --write-profile @ is a FIFO, not a file"),
                Arguments.of("a report to a device", new String[] {"--report", "/dev/null"}, null,
                        "pins: check: --report /dev/null is a character device, not a file"),
                Arguments.of("records in a FIFO", new String[] {"--records", "@"}, null,
                        "pins: check: --records '@' is a FIFO, not a directory"),
                Arguments.of("a profile read from a FIFO", new String[] {"--profile", "@"}, null,
                        "pins: profile @ is a FIFO, not a file: no profile"),
                Arguments.of("PINS_PROFILE a FIFO", new String[] {}, "@",
                        "pins: profile @ is a FIFO, not a file: no profile"));
    }

    /** Opening a FIFO waits for its other end: each is refused by its name and kind, at once, exit status 2. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("notFiles")
    void aFifoOrADeviceIsRefusedByItsKindBeforeAnythingIsOpened(String name, String[] options, String environment,
            String line) throws Exception {
        Path fifo = dir.resolve("fifo");
        Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).redirectErrorStream(true).start();
        assertEquals(0, mkfifo.waitFor(), ChildJvm.readAll(mkfifo.getInputStream()));
        List<String> args = new ArrayList<>(Arrays.asList("check", "--out", "6"));
        for (String o : options) {
            args.add(o.replace("@", fifo.toString()));
        }
        java.util.Map<String, String> env = new java.util.HashMap<>();
        if (environment != null) {
            env.put("PINS_PROFILE", environment.replace("@", fifo.toString()));
        }
        ChildJvm.Result r = ChildJvm.run(120, env, new ArrayList<String>(), Pins.class, args.toArray(new String[0]));
        assertTrue(r.ended, "blocked: " + r.output);
        assertEquals(2, r.exitCode, r.output);
        assertTrue(r.output.startsWith(line.replace("@", fifo.toString()) + "\n"), r.output);
        assertFalse(r.output.contains("pins check: ends within"), "refused before the run: " + r.output);
    }

    /** The records' pattern is the directory's name quoted: '%' in it is no conversion, here or in the child. */
    @ParameterizedTest
    @ValueSource(strings = {"50%off", "a%%b", "%d%s%n"})
    void anyDirectoryNameServesForTheRecords(String name) throws IOException {
        Path records = Files.createDirectory(dir.resolve(name));
        PinsRun r = PinsRun.pins("check", "--out", "6", "--records", records.toString(), "--burst", "0");
        assertEquals(0, r.status, r.toString());
        for (String check : new String[] {"fork", "info", "stop"}) {
            assertTrue(Pattern.compile("^PASS  6 test support: " + check + " ", Pattern.MULTILINE).matcher(r.out).find(),
                    check + " in " + r.out);
        }
        assertTrue(r.out.contains("PASS  7 fork safety: child "), r.out);
        try (Stream<Path> left = Files.list(records)) {
            assertEquals(0, left.count(), "every record removed");
        }
    }
}
