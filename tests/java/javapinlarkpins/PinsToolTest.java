package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import javapinlark.GPIOAccess;
import javapinlarktest.PinsRun;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import pinlarksim.SimulatedBoard;

/** The pins tool in this JVM, on its private simulated board. */
class PinsToolTest {
    static PinsRun pins(String... args) {
        return PinsRun.pins(args);
    }

    private final ExecutorService background = Executors.newSingleThreadExecutor();

    @BeforeEach
    void powerOn() {
        SimulatedBoard.reset();
    }

    @AfterEach
    void tearDown() {
        background.shutdownNow();
        SimulatedBoard.reset();
    }

    @Test
    void theSuiteRunsOnAPrivateBoard() {
        assertEquals("", SimulatedBoard.boardFile());
    }

    @Test
    void infoHasAHeaderAndALinePerPinWithReservedPinsMarked() {
        assertEquals(0, pins("set", "6=1").status);
        PinsRun r = pins("info");
        assertEquals(0, r.status, r.toString());
        String[] lines = r.out.split("\n");
        assertEquals(1 + SimulatedBoard.PIN_COUNT, lines.length);
        assertTrue(lines[0].matches("PIN +USABLE +DIR +LEVEL +PWM-FREQ +PWM-DUTY +PWM +IRQ +IRQ-ON +IRQ-HOLDER"),
                lines[0]);
        for (int pin = 0; pin < SimulatedBoard.PIN_COUNT; pin++) {
            String[] f = lines[1 + pin].trim().split(" +");
            assertEquals(String.valueOf(pin), f[0]);
            assertEquals(SimulatedBoard.isReserved(pin) ? "no" : "yes", f[1], lines[1 + pin]);
            assertEquals(lines[0].indexOf("USABLE"), lines[1 + pin].indexOf(f[1], f[0].length()), "aligned");
        }
        assertEquals("6 yes out 1 0 0 stopped none no -", lines[7].trim().replaceAll(" +", " "));
    }

    @Test
    void infoOfGivenPinsShowsPwmAndInterruptState() {
        GPIOAccess.wrapperSetDirection(6, GPIOAccess.OUTPUT);
        GPIOAccess.wrapperSetPWM(6, 1000, 25);
        GPIOAccess.wrapperStartPWM(6);
        GPIOAccess.registerIrq(5, SimulatedBoard.IRQ_FALLING, 0, (pin, type) -> { });
        PinsRun r = pins("info", "6", "5", "15");
        assertEquals(0, r.status, r.toString());
        String[] lines = r.out.split("\n");
        assertEquals(4, lines.length);
        assertEquals("6 yes out 0 1000 25 running none no -", lines[1].trim().replaceAll(" +", " "));
        assertEquals("5 yes in 0 0 0 stopped falling yes this", lines[2].trim().replaceAll(" +", " "));
        assertEquals("15 no - - - - - - - -", lines[3].trim().replaceAll(" +", " "));
        assertEquals(lines[0].indexOf("IRQ-HOLDER"), lines[2].indexOf("this"), "aligned");
    }

    @Test
    void setMakesOutputsAndGetPrintsOneLevelPerLine() {
        PinsRun set = pins("set", "6=1", "7=0", "8=1");
        assertEquals(0, set.status, set.toString());
        assertEquals("", set.out + set.err);
        assertTrue(GPIOAccess.wrapperGetDirection(7) == GPIOAccess.OUTPUT);
        SimulatedBoard.driveInput(5, 1);
        PinsRun get = pins("get", "6", "7", "8", "5");
        assertEquals(0, get.status, get.toString());
        assertEquals("1\n0\n1\n1\n", get.out);
    }

    @Test
    void dirAndPwmDriveTheLibraryInTheGivenOrder() {
        assertEquals(0, pins("dir", "6", "out").status);
        assertTrue(GPIOAccess.wrapperGetDirection(6) == GPIOAccess.OUTPUT);
        assertEquals(0, pins("pwm", "6", "2000", "40").status);
        assertEquals(SimulatedBoard.OP_SET_PWM, SimulatedBoard.lastCallOp());
        assertEquals(2000, SimulatedBoard.lastCallArg(0));
        assertEquals(40, SimulatedBoard.lastCallArg(1));
        assertEquals(0, pins("pwm", "6", "start").status);
        assertTrue(GPIOAccess.wrapperIsPWMRunning(6));
        assertEquals(0, pins("pwm", "6", "stop").status);
        assertFalse(GPIOAccess.wrapperIsPWMRunning(6));
        assertEquals(0, pins("dir", "6", "in").status);
        assertTrue(GPIOAccess.wrapperGetDirection(6) == GPIOAccess.INPUT);
    }

    @Test
    void simDrivesInputsAndResetPowersOn() {
        assertEquals(0, pins("sim", "press", "5").status);
        assertEquals(1, GPIOAccess.wrapperGet(5));
        assertEquals(0, pins("sim", "release", "5").status);
        assertEquals(0, GPIOAccess.wrapperGet(5));
        long[] edges = new long[1];
        GPIOAccess.registerIrq(9, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> edges[0]++);
        assertEquals(0, pins("sim", "pulse", "9").status);
        assertTrue(SimulatedBoard.waitIdle(5000));
        assertEquals(2, edges[0]);
        assertEquals(0, GPIOAccess.wrapperGet(9));

        assertEquals(0, pins("set", "6=1").status);
        assertEquals(0, pins("sim", "reset").status);
        assertTrue(GPIOAccess.wrapperGetDirection(6) == GPIOAccess.INPUT);
        assertEquals("0\n", pins("get", "6").out);
    }

    @Test
    void simWiresAnInputToAnOutputAndInjectsFaultsUntilReset() {
        long[] edges = new long[1];
        GPIOAccess.registerIrq(5, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> edges[0]++);
        PinsRun wired = pins("sim", "wire", "6", "5");
        assertEquals(0, wired.status, wired.toString());
        assertEquals("wired: pin 5 follows pin 6 from now on\n", wired.out);
        assertEquals(6, SimulatedBoard.wiredFrom(5));
        assertEquals(0, pins("set", "6=1").status);
        assertEquals(0, pins("set", "6=0").status);
        assertTrue(SimulatedBoard.waitIdle(5000));
        assertEquals(2, edges[0]);
        PinsRun unwired = pins("sim", "unwire", "6", "5");
        assertEquals(0, unwired.status, unwired.toString());
        assertEquals("unwired: pin 5 no longer follows pin 6 (it keeps its level)\n", unwired.out);
        assertEquals(-1, SimulatedBoard.wiredFrom(5));
        PinsRun notWired = pins("sim", "unwire", "6", "5");
        assertEquals(1, notWired.status, notWired.toString());
        assertTrue(notWired.err.startsWith("pins: sim: pin 5: sim unwire refused"), notWired.err);
        assertEquals("", notWired.out);
        PinsRun badWire = pins("sim", "wire", "6", "6");
        assertEquals(1, badWire.status, badWire.toString());

        String[][] faults = {
            {"drop-irqs", String.valueOf(SimulatedBoard.FAULT_DROP_IRQS)},
            {"wrong-result", String.valueOf(SimulatedBoard.FAULT_WRONG_RESULT)},
            {"not-fork-safe", String.valueOf(SimulatedBoard.FAULT_NOT_FORK_SAFE)},
            {"handler-on-caller", String.valueOf(SimulatedBoard.FAULT_HANDLER_ON_CALLER)},
            {"wrong-types", String.valueOf(SimulatedBoard.FAULT_WRONG_TYPES)},
            {"child-handler-blocks", String.valueOf(SimulatedBoard.FAULT_CHILD_HANDLER_BLOCKS)},
            {"drop-and-duplicate", String.valueOf(SimulatedBoard.FAULT_DROP_AND_DUPLICATE)},
        };
        for (String[] f : faults) {
            assertEquals(0, pins("sim", "fault", f[0]).status, f[0]);
            assertEquals(Integer.parseInt(f[1]), SimulatedBoard.faults(), f[0]);
        }
        assertEquals(0, pins("sim", "fault", "drop-irqs", "wrong-result").status);
        assertEquals(SimulatedBoard.FAULT_DROP_IRQS | SimulatedBoard.FAULT_WRONG_RESULT, SimulatedBoard.faults());
        assertEquals(0, pins("sim", "fault", "none").status);
        assertEquals(0, SimulatedBoard.faults());

        assertEquals(0, pins("sim", "wire", "6", "5").status);
        assertEquals(0, pins("sim", "fault", "drop-irqs").status);
        assertEquals(0, pins("sim", "reset").status);
        assertEquals(-1, SimulatedBoard.wiredFrom(5));
        assertEquals(0, SimulatedBoard.faults());
    }

    private Future<PinsRun> monInBackground(String... args) throws InterruptedException {
        Future<PinsRun> mon = background.submit(() -> pins(args));
        int pin = Integer.parseInt(args[1]);
        for (int i = 0; i < 500 && !GPIOAccess.wrapperIRQEnabled(pin); i++) {
            Thread.sleep(10);
        }
        assertTrue(GPIOAccess.wrapperIRQEnabled(pin), "mon never enabled pin " + pin);
        return mon;
    }

    @Test
    void monPrintsEachInterruptAndEndsAfterCountDisablingWhatItEnabled() throws Exception {
        Future<PinsRun> mon = monInBackground("mon", "5", "--count", "3");
        SimulatedBoard.driveInput(5, 1);
        SimulatedBoard.driveInput(5, 0);
        SimulatedBoard.driveInput(5, 1);
        SimulatedBoard.driveInput(5, 0);  // after the count: not printed
        PinsRun r = mon.get(20, TimeUnit.SECONDS);
        assertEquals(0, r.status, r.toString());
        String[] lines = r.out.split("\n");
        assertEquals(3, lines.length, r.out);
        String[] types = {"rising", "falling", "rising"};
        long previous = Long.MIN_VALUE;
        for (int i = 0; i < 3; i++) {
            assertTrue(lines[i].matches("[0-9]+\\.[0-9]{9} 5 " + types[i]), lines[i]);
            long t = Long.parseLong(lines[i].substring(0, lines[i].indexOf(' ')).replace(".", ""));
            assertTrue(t >= previous, "timestamps go forward");
            previous = t;
        }
        assertFalse(GPIOAccess.wrapperIRQEnabled(5));
    }

    @Test
    void monWatchesTheGivenEdgeOnSeveralPins() throws Exception {
        Future<PinsRun> mon = monInBackground("mon", "5", "9", "--edge=falling", "--count", "2");
        for (int i = 0; i < 500 && !GPIOAccess.wrapperIRQEnabled(9); i++) {
            Thread.sleep(10);
        }
        SimulatedBoard.driveInput(9, 1);
        SimulatedBoard.driveInput(9, 0);
        SimulatedBoard.driveInput(5, 1);
        SimulatedBoard.driveInput(5, 0);
        PinsRun r = mon.get(20, TimeUnit.SECONDS);
        assertEquals(0, r.status, r.toString());
        String[] lines = r.out.split("\n");
        assertTrue(lines[0].endsWith(" 9 falling") && lines[1].endsWith(" 5 falling"), r.out);
        assertFalse(GPIOAccess.wrapperIRQEnabled(5) || GPIOAccess.wrapperIRQEnabled(9));
    }

    @Test
    void monEndsAtTheTimeoutWithoutInterrupts() {
        long start = System.nanoTime();
        PinsRun r = pins("mon", "5", "--timeout", "0.3", "--count", "10");
        long tookMs = (System.nanoTime() - start) / 1_000_000;
        assertEquals(0, r.status, r.toString());
        assertEquals("", r.out);
        assertTrue(tookMs >= 290, "ended after " + tookMs + " ms");
        assertFalse(GPIOAccess.wrapperIRQEnabled(5));
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of(new String[] {"set", "40=1"}, "pin 40: wrapperSetDirection reported result 1 (BAD_PIN)"),
                Arguments.of(new String[] {"get", "15"}, "pin 15: wrapperGet reported result 2 (PIN_UNUSABLE)"),
                Arguments.of(new String[] {"pwm", "5", "start"},
                        "pin 5: wrapperStartPWM reported result 3 (WRONG_DIRECTION)"),
                Arguments.of(new String[] {"pwm", "5", "0", "50"},
                        "pin 5: wrapperSetPWM reported result 4 (BAD_ARGUMENT)"),
                Arguments.of(new String[] {"mon", "32", "--timeout", "5"},
                        "pin 32: wrapperSetIRQ reported result 1 (BAD_PIN)"),
                Arguments.of(new String[] {"sim", "press", "15"}, "pin 15: sim press refused"),
                // The pin refused is named, and why.
                Arguments.of(new String[] {"sim", "wire", "6", "40"},
                        "sim wire 6 40 refused: pin 40 does not exist (pins 0 to 31)\n"),
                Arguments.of(new String[] {"sim", "wire", "15", "5"},
                        "sim wire 15 5 refused: pin 15 is reserved on the simulated board\n"),
                Arguments.of(new String[] {"sim", "wire", "6", "6"}, "sim wire 6 6 refused: OUT and IN are one pin, 6\n"));
    }

    @ParameterizedTest
    @MethodSource("failures")
    void aFailedCallNamesPinCallAndCodeWithStatus1(String[] args, String message) {
        PinsRun r = pins(args);
        assertEquals(1, r.status, r.toString());
        assertTrue(r.err.startsWith("pins: " + args[0] + ": " + message), r.err);
        assertFalse(r.err.contains("\tat "), "no stack trace");
    }

    @Test
    void lostAccessIsReportedByItsName() {
        SimulatedBoard.setAccessOk(false);
        PinsRun r = pins("get", "5");
        assertEquals(1, r.status);
        assertEquals("pins: get: pin 5: wrapperGet reported result 7 (NO_ACCESS)\n", r.err);
    }

    static Stream<Arguments> badInputs() {
        return Stream.of(
                Arguments.of(new String[] {}, "no command given"),
                Arguments.of(new String[] {"frob"}, "unknown command 'frob'"),
                Arguments.of(new String[] {"--verbose"}, "unknown option '--verbose'"),
                Arguments.of(new String[] {"get"}, "get: no pin given"),
                Arguments.of(new String[] {"get", "x"}, "get: pin 'x' is not a number"),
                Arguments.of(new String[] {"get", "6", "-1"}, "get: pin '-1' is negative"),
                Arguments.of(new String[] {"get", "99999999999"}, "get: pin '99999999999' is too large"),
                Arguments.of(new String[] {"info", "--all"}, "info: unknown option '--all'"),
                Arguments.of(new String[] {"set"}, "set: no PIN=VALUE given"),
                Arguments.of(new String[] {"set", "5=x"}, "set: value 'x' is neither 0 nor 1"),
                Arguments.of(new String[] {"set", "6=1", "7=x"}, "set: value 'x' is neither 0 nor 1"),
                // Refused before the direction is set: the pin stays an input.
                Arguments.of(new String[] {"set", "6=2"}, "set: value '2' is neither 0 nor 1"),
                Arguments.of(new String[] {"set", "6=-1"}, "set: value '-1' is neither 0 nor 1"),
                Arguments.of(new String[] {"set", "6=01"}, "set: value '01' is neither 0 nor 1"),
                Arguments.of(new String[] {"get", "6", "--profile"}, "option --profile needs a value"),
                Arguments.of(new String[] {"set", "5"}, "set: '5' is not PIN=VALUE"),
                Arguments.of(new String[] {"set", "=1"}, "set: pin '' is not a number"),
                Arguments.of(new String[] {"dir", "5", "sideways"}, "dir: direction 'sideways' is neither in nor out"),
                Arguments.of(new String[] {"dir", "5"}, "dir: missing arguments"),
                Arguments.of(new String[] {"dir", "5", "in", "out"}, "dir: unexpected argument 'out'"),
                Arguments.of(new String[] {"pwm", "6", "go"}, "pwm: 'go' is neither start nor stop"),
                Arguments.of(new String[] {"pwm", "6", "fast", "50"}, "pwm: first setting 'fast' is not a number"),
                Arguments.of(new String[] {"mon"}, "mon: no pin given"),
                Arguments.of(new String[] {"mon", "5", "--count", "-3"}, "mon: count '-3' is negative"),
                Arguments.of(new String[] {"mon", "5", "--count", "0"}, "mon: count must be at least 1"),
                Arguments.of(new String[] {"mon", "5", "--count"}, "mon: option --count needs a value"),
                Arguments.of(new String[] {"mon", "5", "--edge", "up"}, "mon: edge 'up' is none of rising, falling, both"),
                Arguments.of(new String[] {"mon", "5", "--timeout", "soon"}, "mon: timeout 'soon' is not a number"),
                Arguments.of(new String[] {"mon", "5", "--timeout", "0"}, "mon: timeout '0' is out of range"),
                Arguments.of(new String[] {"mon", "5", "--rate", "2"}, "mon: unknown option '--rate'"),
                Arguments.of(new String[] {"sim"}, "sim: missing argument"),
                Arguments.of(new String[] {"sim", "kick", "5"}, "sim: unknown sim action 'kick'"),
                // Named before its arguments are counted: the action is the mistake.
                Arguments.of(new String[] {"sim", "wrie", "6", "5"}, "sim: unknown sim action 'wrie': one of press, "
                        + "release, pulse, wire, unwire, fault, reset"),
                Arguments.of(new String[] {"sim", "press"}, "sim: missing arguments"),
                Arguments.of(new String[] {"sim", "reset", "5"}, "sim: unexpected argument '5'"),
                Arguments.of(new String[] {"sim", "pulse", "five"}, "sim: pin 'five' is not a number"),
                Arguments.of(new String[] {"sim", "wire", "6"}, "sim: missing arguments"),
                Arguments.of(new String[] {"sim", "wire", "6", "x"}, "sim: pin 'x' is not a number"),
                Arguments.of(new String[] {"sim", "unwire", "6", "5", "4"}, "sim: unexpected argument '4'"),
                Arguments.of(new String[] {"sim", "fault"}, "sim: missing argument"),
                Arguments.of(new String[] {"sim", "fault", "loud"},
                        "sim: fault 'loud' is none of drop-irqs, wrong-result, not-fork-safe, handler-on-caller, wrong-types, "
                                + "child-handler-blocks, drop-and-duplicate, none"),
                Arguments.of(new String[] {"sim", "fault", "none", "drop-irqs"}, "sim: fault 'none' is none of"));
    }

    @ParameterizedTest
    @MethodSource("badInputs")
    void badInputGetsAReasonAndUsageWithStatus2AndNothingIsDone(String[] args, String reason) {
        PinsRun r = pins(args);
        assertEquals(2, r.status, r.toString());
        assertEquals("", r.out);
        String[] lines = r.err.split("\n");
        assertTrue(lines[0].startsWith("pins: " + reason), r.err);
        assertTrue(lines.length >= 2 && lines[1].startsWith("usage: pins"), r.err);
        assertFalse(r.err.contains("Exception") || r.err.contains("\tat "), "no stack trace: " + r.err);
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp(), "no pin call was made");
    }

    static Stream<Arguments> refusedProfiles() {
        return Stream.of(
                Arguments.of(new String[] {"get", "6", "--profile", "/nonexistent/board.profile"},
                        "profile /nonexistent/board.profile cannot be read"),
                Arguments.of(new String[] {"get", "6", "--ok-code", "ok"}, "ok code 'ok' is not a number"),
                Arguments.of(new String[] {"mon", "5", "--irq-types", "1,2"},
                        "irq types '1,2' are not RISING,FALLING,BOTH"),
                Arguments.of(new String[] {"check", "--profile", "/dev/null"},
                        "profile /dev/null is a character device, not a file: no profile"));
    }

    /** A refused profile: its reason and what a profile holds, not the usage of every command. */
    @ParameterizedTest
    @MethodSource("refusedProfiles")
    void aRefusedProfileGetsItsReasonAndTheKeysWithStatus2(String[] args, String reason) {
        PinsRun r = pins(args);
        assertEquals(2, r.status, r.toString());
        assertEquals("", r.out);
        String[] lines = r.err.split("\n");
        assertTrue(lines[0].startsWith("pins: " + reason), r.err);
        assertEquals(2, lines.length, r.err);
        assertEquals("pins: a profile's keys: ok-code, irq-rising, irq-falling, irq-both, irq-setting (each needed), "
                + "pins (optional), result.N=NAME (optional, one per code)", lines[1]);
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp(), "no pin call was made");
    }

    @Test
    void versionIsTheJarsAndCallsNothing() {
        PinsRun r = pins("--version");
        assertEquals(0, r.status);
        assertTrue(r.out.matches("pins \\(javapinlark\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"), r.out);
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp());
    }

    @Test
    void theProfileNamesCodesAndOptionsOverrideIt(@org.junit.jupiter.api.io.TempDir java.nio.file.Path dir)
            throws java.io.IOException {
        java.nio.file.Path profile = dir.resolve("board.profile");
        java.nio.file.Files.write(profile, ("ok-code=1\nirq-rising=1\nirq-falling=2\nirq-both=3\nirq-setting=0\n"
                + "result.0=ZERO\n").getBytes(StandardCharsets.UTF_8));
        // With success 1, the simulated board's 0 is a failure, named by the profile.
        PinsRun r = pins("get", "6", "--profile", profile.toString());
        assertEquals(1, r.status);
        assertEquals("pins: get: pin 6: wrapperGet reported result 0 (ZERO)\n", r.err);
        assertEquals(0, pins("get", "6", "--profile", profile.toString(), "--ok-code", "0").status);
        // A pin the board does not have: with success 1 (BAD_PIN), it is a success.
        assertEquals(0, pins("get", "40", "--profile", profile.toString()).status);
        java.nio.file.Files.write(profile, "ok-code=0\nirq-types=1\n".getBytes(StandardCharsets.UTF_8));
        PinsRun bad = pins("get", "6", "--profile", profile.toString());
        assertEquals(2, bad.status);
        assertTrue(bad.err.startsWith("pins: profile " + profile + " line 2: unknown key 'irq-types'\n"
                + "pins: a profile's keys: ok-code, "), bad.err);
    }

    /** Without the library on java.library.path: one line, what is missing and the option that names it. */
    @Test
    void aMissingLibraryIsOneLineWithTheFix(@org.junit.jupiter.api.io.TempDir java.nio.file.Path empty)
            throws Exception {
        java.util.List<String> cmd = javapinlarktest.ChildJvm.command(javapinlark.pins.Pins.class, "info", "5");
        cmd.replaceAll(a -> a.startsWith("-Djava.library.path=") ? "-Djava.library.path=" + empty : a);
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        p.getOutputStream().close();
        String out = javapinlarktest.ChildJvm.readAll(p.getInputStream());
        assertEquals(1, p.waitFor(), out);
        assertEquals(1, out.split("\n").length, out);
        assertTrue(out.startsWith("pins: info: the binding's native library cannot be loaded (no javapinlark in "
                + "java.library.path"), out);
        assertTrue(out.endsWith(": name its directory, java -Djava.library.path=DIR -jar javapinlark.jar ..., DIR "
                + "holding libjavapinlark.so and the libpinlark.so it needs\n"), out);
    }

    @Test
    void helpGoesToStandardOutput() {
        PinsRun all = pins("--help");
        assertEquals(0, all.status);
        for (String command : new String[] {"info", "get", "set", "dir", "pwm", "mon", "sim"}) {
            assertTrue(all.out.contains("  pins " + command + " "), command);
            PinsRun one = pins(command, "--help");
            assertEquals(0, one.status);
            assertTrue(one.out.startsWith("usage: pins " + command), one.out);
            assertEquals("", one.err);
        }
        assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp());
    }
}
