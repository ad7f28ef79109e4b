package javapinlarkotherboard;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import javapinlark.GPIOAccess;
import javapinlarktest.PinsRun;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The pins tool on a libpinlark that is not our simulated board: the tests'
 * other board (tests/otherboard/), success 100, interrupt types 4, 8 and 12,
 * pin 2 wired to pin 3. This JVM's java.library.path is that board's.
 */
class OtherBoardToolTest {
    static final String PROFILE = "# the other board\nok-code=100\nirq-rising=4\nirq-falling=8\nirq-both=12\n"
            + "irq-setting=0\npins=16\nresult.101=BAD_PIN\nresult.104=BAD_ARGUMENT\nresult.105=NOT_CONFIGURED\n";
    /** What a failing first call adds without a profile, on a board that is not the simulated one. */
    static final String HINT = "  (no board profile given: success is taken as 0, the simulated board's; on this board"
            + " run pins check --write-profile FILE once, then pass --profile FILE or PINS_PROFILE=FILE)\n";

    static PinsRun pins(String... args) {
        return PinsRun.pins(args);
    }

    @TempDir
    static Path dir;
    static String profile;

    private final ExecutorService background = Executors.newSingleThreadExecutor();

    @BeforeAll
    static void writeProfile() throws Exception {
        Path p = dir.resolve("other.profile");
        Files.write(p, PROFILE.getBytes(StandardCharsets.UTF_8));
        profile = p.toString();
    }

    @AfterEach
    void tearDown() {
        background.shutdownNow();
    }

    @Test
    void thisIsTheOtherBoard() {
        GPIOAccess.wrapperGet(99);
        assertEquals(101, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void everyCommandWorksWithAProfile() throws Exception {
        PinsRun set = pins("--profile", profile, "set", "2=1");
        assertEquals(0, set.status, set.toString());
        PinsRun get = pins("get", "3", "2", "--profile", profile);
        assertEquals(0, get.status, get.toString());
        assertEquals("1\n1\n", get.out, "pin 3 follows pin 2 through the jumper");

        assertEquals(0, pins("dir", "4", "out", "--profile", profile).status);
        assertEquals(0, pins("dir", "5", "out", "--profile", profile).status);
        assertEquals(0, pins("pwm", "5", "1000", "25", "--profile", profile).status);
        assertEquals(0, pins("pwm", "5", "start", "--profile", profile).status);
        PinsRun info = pins("info", "4", "5", "--profile", profile);
        assertEquals(0, info.status, info.toString());
        String[] rows = info.out.split("\n");
        assertEquals(3, rows.length, info.out);
        assertTrue(rows[1].matches(" +4 +yes +out +0 .*"), rows[1]);
        assertTrue(rows[2].matches(" +5 +yes +out +0 +1000 +25 +running +none +no"), rows[2]);
        assertEquals(0, pins("pwm", "5", "stop", "--profile", profile).status);
        // Without pins named, info lists the profile's count: this board's 16, not the simulated board's 32.
        PinsRun all = pins("info", "--profile", profile);
        assertEquals(0, all.status, all.toString());
        assertEquals(1 + 16, all.out.split("\n").length, all.out);
        assertTrue(all.out.split("\n")[16].matches(" +15 +yes .*"), all.out);

        // Pin 2 is at 1: a falling, then a rising edge on pin 3.
        Future<PinsRun> mon = background.submit(() -> pins("mon", "3", "--count", "2", "--timeout", "60", "--profile", profile));
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (!GPIOAccess.wrapperIRQEnabled(3)) {
            assertTrue(System.nanoTime() - deadline < 0, "mon never registered");
            Thread.sleep(1);
        }
        assertEquals(12, GPIOAccess.wrapperGetIRQType(3), "both, as the profile has it");
        assertEquals(0, pins("set", "2=0", "--profile", profile).status);
        assertEquals(0, pins("set", "2=1", "--profile", profile).status);
        PinsRun m = mon.get(60, TimeUnit.SECONDS);
        assertEquals(0, m.status, m.toString());
        String[] lines = m.out.split("\n");
        assertEquals(2, lines.length, m.out);
        assertTrue(lines[0].endsWith(" 3 falling") && lines[1].endsWith(" 3 rising"), m.out);
        String row = pins("info", "3", "--profile", profile).out.split("\n")[1];
        assertTrue(row.matches(".* both +no"), "type named by the profile, disabled by mon: " + row);

        PinsRun rising = pins("mon", "3", "--edge", "rising", "--timeout", "0.1", "--profile", profile);
        assertEquals(0, rising.status, rising.toString());
    }

    static Stream<Arguments> withoutProfile() {
        return Stream.of(
                Arguments.of(new String[] {"info"}, "pins: info: pin 0: wrapperGetDirection reported result 100\n" + HINT),
                Arguments.of(new String[] {"get", "3"}, "pins: get: pin 3: wrapperGet reported result 100\n" + HINT),
                Arguments.of(new String[] {"set", "2=1"},
                        "pins: set: pin 2: wrapperSetDirection reported result 100\n" + HINT),
                Arguments.of(new String[] {"dir", "4", "out"},
                        "pins: dir: pin 4: wrapperSetDirection reported result 100\n" + HINT),
                Arguments.of(new String[] {"pwm", "5", "1000", "50"},
                        "pins: pwm: pin 5: wrapperSetPWM reported result 100\n" + HINT),
                // Type 3, both on the simulated board, is no type here.
                Arguments.of(new String[] {"mon", "3", "--timeout", "5"},
                        "pins: mon: pin 3: wrapperSetIRQ reported result 104\n" + HINT));
    }

    @ParameterizedTest
    @MethodSource("withoutProfile")
    void withoutAProfileEveryCommandFailsCleanly(String[] args, String message) {
        PinsRun r = pins(args);
        assertEquals(1, r.status, r.toString());
        assertEquals(message, r.err);
        assertEquals("", r.out);
    }

    @Test
    void theProfileNamesTheVendorsCodes() {
        PinsRun r = pins("pwm", "5", "0", "50", "--profile", profile);
        assertEquals(1, r.status);
        assertEquals("pins: pwm: pin 5: wrapperSetPWM reported result 104 (BAD_ARGUMENT)\n", r.err);
        PinsRun options = pins("pwm", "5", "start", "--ok-code", "100");
        assertEquals(0, pins("pwm", "5", "1000", "50", "--ok-code", "100").status);
        assertEquals(0, pins("pwm", "5", "stop", "--ok-code", "100").status);
        assertTrue(options.status == 0 || options.err.contains("reported result 105\n"), options.toString());
    }

    @Test
    void theCheckPassesWithTheJumperAndWhatItWritesIsAProfileItPassesWith() throws Exception {
        Path found = dir.resolve("found.profile");
        PinsRun first = pins("check", "--ok-code", "100", "--irq-types", "4,8,12", "--loopback", "2:3", "--pwm", "5",
                "--records", dir.toString(), "--burst", "200", "--write-profile", found.toString());
        assertEquals(0, first.status, first.toString());
        assertFalse(first.out.contains("FAIL"), first.out);
        assertTrue(first.out.contains("PASS  5 interrupts: another class"), first.out);
        String written = new String(Files.readAllBytes(found), StandardCharsets.UTF_8);
        assertTrue(written.contains("\nok-code=100\nirq-rising=4\nirq-falling=8\nirq-both=12\n"), written);
        assertTrue(written.contains("each confirmed by interrupts on the loopback"), written);
        assertTrue(written.contains("left 101: add its name as result.101=NAME"), written);

        PinsRun again = pins("check", "--profile", found.toString(), "--loopback", "2:3", "--burst", "50");
        assertEquals(0, again.status, again.toString());
        assertTrue(again.out.contains("INFO  1 setting: profile               from " + found), again.out);
    }
}
