package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

import javapinlark.pins.Pins;
import javapinlarktest.ChildJvm;
import javapinlarktest.PinsRun;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import pinlarksim.SimulatedBoard;

/**
 * pins check: in this JVM on the simulated board; in JVMs of their own on a
 * simulated board file wired from pin 6 to pin 5, sound and with each of its
 * injected faults; and in JVMs of their own on the tests' other board (success 100, interrupt types 4, 8, 12, a jumper
 * from pin 2 to pin 3), with each of its faults.
 */
class BoardCheckTest {
    static final String PROFILE = "ok-code=100\nirq-rising=4\nirq-falling=8\nirq-both=12\nirq-setting=0\n"
            + "result.101=BAD_PIN\nresult.104=BAD_ARGUMENT\n";
    private static final Pattern LINE = Pattern.compile("^(PASS|FAIL|SKIP)  ([1-7] [a-z ]+?): ", Pattern.MULTILINE);
    private static final String[] GROUPS = {
        "1 setting", "2 binding", "3 result code", "4 pins", "5 interrupts", "6 test support", "7 fork safety",
    };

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

    /** The groups of the FAIL lines. */
    static Set<String> failing(String out) {
        Set<String> groups = new TreeSet<>();
        Matcher m = LINE.matcher(out);
        while (m.find()) {
            if (m.group(1).equals("FAIL")) {
                groups.add(m.group(2));
            }
        }
        return groups;
    }

    /** The jvm, machine, profile and libraries lines are facts: shown, and counted nowhere. */
    static void assertFactsAreNotCounted(String out) {
        for (String fact : new String[] {"jvm", "machine", "profile", "libraries"}) {
            assertTrue(Pattern.compile("^(INFO|FAIL)  1 setting: " + fact + " ", Pattern.MULTILINE).matcher(out).find(),
                    fact + " in\n" + out);
        }
        Matcher m = Pattern.compile("^checks: ([0-9]+) passed, ([0-9]+) failed.*, ([0-9]+) skipped$", Pattern.MULTILINE)
                .matcher(out);
        assertTrue(m.find(), out);
        String[] statuses = {"PASS", "FAIL", "SKIP"};
        for (int i = 0; i < 3; i++) {
            Matcher lines = Pattern.compile("^" + statuses[i] + "  ", Pattern.MULTILINE).matcher(out);
            int n = 0;
            while (lines.find()) {
                n++;
            }
            assertEquals(Integer.parseInt(m.group(i + 1)), n, statuses[i] + " lines in\n" + out);
        }
    }

    static void assertEveryGroupReported(String out) {
        assertFactsAreNotCounted(out);
        for (String g : GROUPS) {
            assertTrue(Pattern.compile("^(PASS|FAIL|SKIP)  " + g + ": ", Pattern.MULTILINE).matcher(out).find(),
                    g + " in\n" + out);
        }
        assertTrue(Pattern.compile("^checks: [0-9]+ passed, [0-9]+ failed.*, [0-9]+ skipped$", Pattern.MULTILINE)
                .matcher(out).find(), out);
    }

    @Test
    void passesOnTheSimulatedBoardWithoutAWireAndSkipsWhatNeedsOne() throws IOException {
        Path report = dir.resolve("report.json");
        Path profile = dir.resolve("found.profile");
        PinsRun r = PinsToolTest.pins("check", "--out", "6", "--pwm", "7", "--records", dir.toString(),
                "--report", report.toString(), "--write-profile", profile.toString());
        assertEquals(0, r.status, r.toString());
        assertEveryGroupReported(r.out);
        assertEquals(new TreeSet<String>(), failing(r.out), r.out);
        assertTrue(r.out.contains("SKIP  5 interrupts: burst") && r.out.contains("no --loopback OUT:IN"), r.out);
        assertTrue(r.out.contains("PASS  3 result code: bad pin") && r.out.contains("left 1 (BAD_PIN)"), r.out);
        assertTrue(r.out.contains("libpinlark.so from "), r.out);

        String json = new String(Files.readAllBytes(report), StandardCharsets.UTF_8);
        assertTrue(json.contains("\"failed\": 0"), json);
        assertTrue(json.contains("{\"status\": \"PASS\", \"group\": \"4 pins\", \"check\": \"pwm\""), json);
        String found = new String(Files.readAllBytes(profile), StandardCharsets.UTF_8);
        assertTrue(found.contains("\nok-code=0\n") && found.contains("\nirq-both=3\n"), found);
        assertTrue(found.contains("NOT confirmed"), "no loopback, types unconfirmed: " + found);
        // Nothing of the check is left behind but what it was asked to write.
        try (Stream<Path> left = Files.list(dir)) {
            assertEquals(new TreeSet<>(Arrays.asList("found.profile", "report.json")),
                    left.map(p -> p.getFileName().toString()).collect(Collectors.toCollection(TreeSet::new)));
        }
    }

    @Test
    void aLoopbackWithoutAWireFailsThePinAndInterruptChecks() {
        // The simulated board has no wire from 6 to 5.
        PinsRun r = PinsToolTest.pins("check", "--loopback", "6:5", "--records", dir.toString(),
                "--burst", "5", "--child-timeout", "5");
        assertEquals(1, r.status, r.toString());
        // What relies on the loopback is not run, and fails nothing of its own.
        assertEquals(new TreeSet<>(Arrays.asList("4 pins")), failing(r.out), r.out);
        assertTrue(r.out.contains("pin 5 read 0 with pin 6 at 1, 0 at 0: no wire between them?"), r.out);
        assertTrue(r.out.contains("SKIP  5 interrupts: edge               not run: the loopback from pin 6 to pin 5 "
                + "failed (4 pins: loopback)"), r.out);
        assertTrue(r.out.contains("SKIP  7 fork safety: child             not run: 4 pins: loopback failed"), r.out);
        assertTrue(r.out.contains("checks: ") && r.out.contains(" failed (4 pins), "), r.out);
    }

    @Test
    void aWrongSuccessCodeIsSeenAndNamedWithTheOptionThatFixesItOnAUsablePinOnly() {
        PinsRun r = PinsToolTest.pins("check", "--out", "6", "--ok-code", "7");
        assertEquals(1, r.status);
        assertTrue(r.out.contains("FAIL  3 result code: good call") && r.out.contains(
                "left 0 (OK), not the success code 7 (if success is 0 on this board: --ok-code 0)"), r.out);
        // Pin 15 is reserved on the simulated board: its code says nothing of success.
        PinsRun unusable = PinsToolTest.pins("check", "--out", "15");
        assertEquals(1, unusable.status);
        assertTrue(unusable.out.contains("FAIL  3 result code: good call         wrapperGetDirection on pin 15 left 2 "
                + "(PIN_UNUSABLE), not the success code 0: pin 15 is not usable on this board (wrapperIsPinUsable "
                + "false)"), unusable.out);
        assertFalse(unusable.out.contains("--ok-code"), unusable.out);
    }

    static Stream<Arguments> simulatedFaults() {
        return Stream.of(
                // what the simulated board is made to do, the groups that fail, what the first FAIL line says
                Arguments.of("get always reads 1", (Runnable) () -> SimulatedBoard.forceReturn(SimulatedBoard.OP_GET, 1),
                        new String[] {"4 pins"}, "pin 6 read back 1 after 1, 1 after 0"),
                Arguments.of("every pin reads as an input",
                        (Runnable) () -> SimulatedBoard.forceReturn(SimulatedBoard.OP_GET_DIRECTION, 0),
                        new String[] {"4 pins"}, "pin 6 read back in after out, in after in"),
                Arguments.of("no access", (Runnable) () -> SimulatedBoard.setAccessOk(false),
                        new String[] {"1 setting", "3 result code", "4 pins"}, "wrapperIsAccessOk false"),
                Arguments.of("every call busy", (Runnable) () -> SimulatedBoard.setFailure(SimulatedBoard.BUSY),
                        new String[] {"1 setting", "3 result code", "4 pins"}, "wrapperIsAccessOk false"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("simulatedFaults")
    void theSimulatedBoardsInjectedFaultsFailTheRightCheck(String name, Runnable fault, String[] groups,
            String firstFailure) {
        fault.run();
        PinsRun r = PinsRun.pins("check", "--out", "6", "--pwm", "7");
        assertEquals(1, r.status, r.toString());
        assertEquals(new TreeSet<>(Arrays.asList(groups)), failing(r.out), r.out);
        int at = r.out.indexOf("FAIL  ");
        String line = r.out.substring(at, r.out.indexOf('\n', at));
        assertTrue(line.contains(firstFailure), "first FAIL line: " + line);
        assertTrue(r.out.contains("PASS  3 result code: bad pin"), "a failing board still fails a bad pin: " + r.out);
    }

    /** Without the library, every check after the failed one is listed, not run, and why. */
    @Test
    void withoutTheLibraryEveryCheckNotRunIsListed() throws Exception {
        List<String> cmd = ChildJvm.command(Pins.class, "check", "--loopback", "6:5", "--records", dir.toString());
        cmd.replaceAll(a -> a.startsWith("-Djava.library.path=") ? "-Djava.library.path=" + dir : a);
        ProcessBuilder b = new ProcessBuilder(cmd);
        b.environment().remove("PINS_PROFILE");
        Outcome o = inJvm(b, true);
        assertEquals(1, o.status, o.out);
        assertEquals(new TreeSet<>(Arrays.asList("1 setting")), failing(o.out), o.out);
        assertTrue(o.out.contains("FAIL  1 setting: libraries             the binding does not load: "), o.out);
        assertTrue(o.out.contains("SKIP  7 fork safety: child             not run: the binding does not load (1 setting: "
                + "libraries)\n"), o.out);
        assertEveryGroupReported(o.out);
        // jvm, machine and profile facts; native access passes; libraries fails; pin access and 19 more not run.
        assertTrue(o.out.contains("\nchecks: 1 passed, 1 failed (1 setting), 20 skipped\n"), o.out);
    }

    @Test
    void refusesBadOptionsBeforeAnyCall() throws IOException {
        Path notADirectory = Files.createFile(dir.resolve("file"));
        for (String[] args : new String[][] {
            {"check", "--loopback", "6"}, {"check", "--loopback", "6:6"}, {"check", "--out", "5", "--loopback", "6:5"},
            {"check", "--burst", "-1"}, {"check", "--frob", "1"}, {"check", "extra"}, {"check", "--child-timeout", "0"},
            {"check", "--child-timeout", "1e300"}, {"check", "--records", dir.resolve("missing").toString()},
            {"check", "--records", notADirectory.toString()},
        }) {
            PinsRun r = PinsToolTest.pins(args);
            assertEquals(2, r.status, Arrays.toString(args) + ": " + r);
            assertEquals("", r.out);
            assertEquals(SimulatedBoard.OP_COUNT, SimulatedBoard.lastCallOp(), "no pin call for " + Arrays.toString(args));
        }
    }

    @Test
    void nativeAccessIsJudgedBeforeTheLibraryLoadsWhichWouldEnableIt() throws Exception {
        // A JDK that warns counts the module as enabled once it has warned.
        Outcome o = onOtherBoard(false, null, new ArrayList<String>(), "check", "--ok-code", "100", "--out", "2",
                "--burst", "0");
        String v = System.getProperty("java.specification.version");
        int feature = v.startsWith("1.") ? Integer.parseInt(v.substring(2)) : Integer.parseInt(v);
        if (feature >= 24) {
            assertEquals(1, o.status, o.out);
            assertEquals(new TreeSet<>(Arrays.asList("1 setting")), failing(o.out), o.out);
            assertTrue(o.out.contains("FAIL  1 setting: native access         not enabled: JDK " + feature), o.out);
        } else {
            assertEquals(0, o.status, o.out);
            assertTrue(o.out.contains("PASS  1 setting: native access"), o.out);
        }
    }

    /**
     * Hardened boards mount /tmp and /dev/shm noexec. Records there are
     * data: a sound board passes. The second class's copy of the library
     * goes to the library's own directory; with that one read-only too and
     * java.io.tmpdir noexec, there is nowhere to map it, and the check says
     * so naming the mount. A private mount namespace: root only.
     */
    @Test
    void aSoundBoardPassesWithRecordsAndTheTemporaryDirectoryOnANoexecMount() throws Exception {
        Path mount = Files.createDirectory(dir.resolve("noexec"));
        Path profile = Files.write(dir.resolve("other.profile"), PROFILE.getBytes(StandardCharsets.UTF_8));
        String library = System.getProperty("pinlark.test.otherboard");
        String setUp = "mount --make-rprivate / && mount -t tmpfs -o noexec tmpfs \"$1\" && mkdir \"$1/records\"";
        String readOnly = " && mount --bind \"$2\" \"$2\" && mount -o remount,bind,ro \"$2\"";
        Process probe = new ProcessBuilder("unshare", "-m", "sh", "-c", setUp, "sh", mount.toString())
                .redirectErrorStream(true).start();
        String probeOut = ChildJvm.readAll(probe.getInputStream());
        Assumptions.assumeTrue(probe.waitFor() == 0,
                "a private mount namespace with a noexec tmpfs needs root and unshare -m: " + probeOut.trim());
        for (boolean libraryReadOnly : new boolean[] {false, true}) {
            List<String> prefix = Arrays.asList("unshare", "-m", "sh", "-c",
                    setUp + (libraryReadOnly ? readOnly : "") + " && shift 2 && exec \"$@\"", "sh", mount.toString(),
                    library);
            Outcome o = onOtherBoard(prefix, Arrays.asList("-Djava.io.tmpdir=" + mount), true, null, new ArrayList<>(),
                    "check", "--loopback", "2:3", "--records", mount.resolve("records").toString(), "--profile",
                    profile.toString(), "--burst", "0");
            assertEquals(0, o.status, o.out);
            assertTrue(o.out.contains("PASS  7 fork safety: child "), o.out);
            if (!libraryReadOnly) {
                assertTrue(o.out.contains("PASS  5 interrupts: another class "), o.out);
            } else {
                assertTrue(o.out.contains("SKIP  5 interrupts: another class      no directory where a copy of "
                        + library + File.separator + "libjavapinlark.so may be mapped: " + library
                        + " cannot be written to; " + mount + " is on the noexec mount " + mount + "\n"), o.out);
            }
        }
    }

    // ---- the other board, in JVMs of their own (its faults are read from the environment at load)

    static final class Outcome {
        final int status;
        final String out;
        /** pins info 5 6 7 before and after the check, on a wired board. */
        final String infoBefore;
        final String infoAfter;

        Outcome(int status, String out) {
            this(status, out, null, null);
        }

        Outcome(int status, String out, String infoBefore, String infoAfter) {
            this.status = status;
            this.out = out;
            this.infoBefore = infoBefore;
            this.infoAfter = infoAfter;
        }
    }

    static Outcome onOtherBoard(String fault, List<String> env, String... args) throws Exception {
        return onOtherBoard(true, fault, env, args);
    }

    static Outcome onOtherBoard(boolean nativeAccess, String fault, List<String> env, String... args)
            throws Exception {
        return onOtherBoard(new ArrayList<String>(), new ArrayList<String>(), nativeAccess, fault, env, args);
    }

    /** The JVM's command line after `prefix` (a program that runs it, with its arguments), with JVM options. */
    static Outcome onOtherBoard(List<String> prefix, List<String> options, boolean nativeAccess, String fault,
            List<String> env, String... args) throws Exception {
        List<String> cmd = new ArrayList<>(prefix);
        cmd.addAll(Arrays.asList(ChildJvm.javaExecutable(), "-Xcheck:jni"));
        cmd.addAll(options);
        if (nativeAccess) {
            cmd.addAll(ChildJvm.nativeAccessOptions());
        }
        String jar = Pins.class.getProtectionDomain().getCodeSource().getLocation().getPath();
        cmd.addAll(Arrays.asList("-Djava.library.path=" + System.getProperty("pinlark.test.otherboard"), "-cp", jar,
                Pins.class.getName()));
        cmd.addAll(Arrays.asList(args));
        ProcessBuilder b = new ProcessBuilder(cmd);
        b.environment().remove("PINS_PROFILE");
        if (fault != null) {
            b.environment().put("OTHERBOARD_FAULT", fault);
        }
        for (String e : env) {
            b.environment().put(e.substring(0, e.indexOf('=')), e.substring(e.indexOf('=') + 1));
        }
        return inJvm(b, nativeAccess);
    }

    /** The simulated board of the board file `board`, shared with the JVMs the check starts. */
    static Outcome onSimulatedBoard(Path board, String... args) throws Exception {
        ProcessBuilder b = new ProcessBuilder(ChildJvm.command(Pins.class, args));
        b.environment().put(SimulatedBoard.BOARD_ENVIRONMENT, board.toString());
        b.environment().remove("PINS_PROFILE");
        return inJvm(b, true);
    }

    /** Runs the JVM, standard error merged into its output. */
    private static Outcome inJvm(ProcessBuilder b, boolean nativeAccess) throws Exception {
        b.redirectErrorStream(true);
        Process p = b.start();
        p.getOutputStream().close();
        String[] out = new String[1];
        Thread reader = new Thread(() -> {
            try {
                out[0] = ChildJvm.readAll(p.getInputStream());
            } catch (IOException e) {
                out[0] = e.toString();
            }
        });
        reader.start();
        // A bound against a hung check, far above what one takes.
        if (!p.waitFor(240, TimeUnit.SECONDS)) {
            p.destroyForcibly().waitFor();
            reader.join();
            throw new AssertionError("the check did not end:\n" + out[0]);
        }
        reader.join();
        if (nativeAccess) {
            assertFalse(ChildJvm.JNI_WARNING.matcher(out[0]).find(), out[0]);
        }
        return new Outcome(p.exitValue(), out[0]);
    }

    static Stream<Arguments> otherBoard() {
        List<String> none = new ArrayList<>();
        List<String> fromEnvironment = Arrays.asList("PINS_PROFILE=@");
        return Stream.of(
                // case, fault, environment, loopback (null: none), profile option, status, failing groups,
                // and what the first FAIL line says
                Arguments.of("wired", null, none, "2:3", true, 0, new String[] {}, null),
                Arguments.of("profile from the environment", null, fromEnvironment, "2:3", false, 0,
                        new String[] {}, null),
                Arguments.of("no loopback", null, none, null, true, 0, new String[] {}, null),
                Arguments.of("wrong jumper", null, none, "2:4", true, 1, new String[] {"4 pins"},
                        "FAIL  4 pins: loopback                 pin 4 read 0 with pin 2 at 1, 0 at 0: no wire"),
                Arguments.of("no profile", null, none, "2:3", false, 1, new String[] {"3 result code", "4 pins"},
                        "FAIL  3 result code: good call         wrapperGetDirection on pin 2 left 100, not the success "
                                + "code 0 (if success is 100 on this board: --ok-code 100)"),
                Arguments.of("interrupts dropped", "drop", none, "2:3", true, 1, new String[] {"5 interrupts"},
                        "FAIL  5 interrupts: burst              200 edges in "),
                Arguments.of("wrong result code", "code", none, "2:3", true, 1, new String[] {"3 result code"},
                        "FAIL  3 result code: bad pin           wrapperGet on pin 999 left 100, the success code"),
                Arguments.of("child's interrupt thread never starts", "fork", none, "2:3", true, 1,
                        new String[] {"7 fork safety"}, "none of its 10 edges reached its listener"),
                Arguments.of("child's calls hang", "forkhang", none, "2:3", true, 1, new String[] {"7 fork safety"},
                        "reported nothing within 2.0 s: stuck in libpinlark.so: thread "),
                Arguments.of("child's fork handler blocks", "forkblock", none, "2:3", true, 1,
                        new String[] {"7 fork safety"}, "reported nothing within 2.0 s: stuck in libpinlark.so: thread "),
                Arguments.of("handler on the caller's thread", "caller", none, "2:3", true, 1,
                        new String[] {"5 interrupts"}, "on thread 'main', the caller's own"),
                Arguments.of("duty read back as the frequency", "pwm", none, "2:3", true, 1, new String[] {"4 pins"},
                        "FAIL  4 pins: pwm                      pin 5 set to 1000 and 50 read back 1000 and 1000"),
                Arguments.of("disabling leaves the interrupt on", "enable", none, "2:3", true, 1,
                        new String[] {"5 interrupts"}, "FAIL  5 interrupts: disabled and reset disabled: 1 arrived"),
                Arguments.of("a registration keeps the old handler", "keep", none, "2:3", true, 1,
                        new String[] {"5 interrupts"}, "FAIL  5 interrupts: another class      after the other class "
                                + "registered: it got 0 of 1 (first class 1)"),
                Arguments.of("every interrupt reported rising", "rising", none, "2:3", true, 1,
                        new String[] {"5 interrupts"}, "FAIL  5 interrupts: types              falling (8): 2 for 2 "
                                + "expected, types [4, 4], expected [8, 8]; both (12): 2 for 2 expected, types [4, 4], "
                                + "expected [4, 8]"));
    }

    // ---- the simulated board wired 6 -> 5, on a board file of its own, sound and with each injected fault.
    // The check's fork checks run in a JVM of their own, which sees the wire and the faults only there.

    static Stream<Arguments> wiredSimulatedBoard() {
        return Stream.of(
                // case, the board's fault (pins sim fault NAME; null: none), status, failing groups,
                // and what the first FAIL line says
                Arguments.of("sound", null, 0, new String[] {}, null),
                Arguments.of("interrupts dropped", "drop-irqs", 1, new String[] {"5 interrupts"},
                        "FAIL  5 interrupts: edge               no interrupt on pin 5 within 2 s of pin 6 going 1"),
                Arguments.of("wrong result code", "wrong-result", 1, new String[] {"3 result code", "4 pins"},
                        "FAIL  3 result code: bad pin           wrapperGet on pin 999 left 0 (OK), the success code"),
                Arguments.of("not fork-safe", "not-fork-safe", 1, new String[] {"7 fork safety"},
                        "FAIL  7 fork safety: child             child "),
                Arguments.of("handler on the caller's thread", "handler-on-caller", 1, new String[] {"5 interrupts"},
                        "FAIL  5 interrupts: edge               pin 5 got type 1 (rising) on thread 'main', the "
                                + "caller's own"),
                Arguments.of("wrong types", "wrong-types", 1, new String[] {"5 interrupts"},
                        "FAIL  5 interrupts: edge               pin 5 got type 2 (falling) on thread 'pinlark-irq', "
                                + "for a rising edge, registered as rising (1)"),
                Arguments.of("fork child handler blocks", "child-handler-blocks", 1, new String[] {"7 fork safety"},
                        "reported nothing within 1.0 s: stuck in libpinlark.so: thread "),
                // As many come as were written: only the sequence shows it.
                Arguments.of("interrupts doubled and lost", "drop-and-duplicate", 1, new String[] {"5 interrupts"},
                        "FAIL  5 interrupts: burst              200 edges in "));
    }

    private static final Map<String, Future<Outcome>> SIMULATED_RUNS = new ConcurrentHashMap<>();

    private static Outcome runWired(String fault, Path board, Path records) throws Exception {
        // The board is read before the fault and after it is cleared: the fault is the check's alone.
        Outcome before = setUp(board, new String[] {"sim", "wire", "6", "5"}, new String[] {"info", "5", "6", "7"});
        setUp(board, new String[] {"sim", "fault", fault == null ? "none" : fault});
        List<String> args = new ArrayList<>(Arrays.asList("check", "--loopback", "6:5", "--out", "6", "--pwm", "7",
                "--records", records.toString()));
        // The burst in full where nothing is lost; a stuck child is given up on sooner.
        if (fault != null) {
            args.addAll(Arrays.asList("--burst", "200", "--child-timeout",
                    fault.equals("child-handler-blocks") ? "1" : "5"));
        }
        Outcome o = onSimulatedBoard(board, args.toArray(new String[0]));
        Outcome after = setUp(board, new String[] {"sim", "fault", "none"}, new String[] {"info", "5", "6", "7"});
        return new Outcome(o.status, o.out, before.out, after.out);
    }

    /** Runs each command, which must succeed; returns the last one's outcome. */
    private static Outcome setUp(Path board, String[]... commands) throws Exception {
        Outcome o = null;
        for (String[] command : commands) {
            o = onSimulatedBoard(board, command);
            assertEquals(0, o.status, Arrays.toString(command) + ": " + o.out);
        }
        return o;
    }

    /**
     * The board reads after the check as before it: pins 5 and 6 whole,
     * pin 7's direction, level and PWM running (its PWM settings cannot be
     * unset through the interface, and the check says so).
     */
    private static void assertPutBack(Outcome o) {
        String[] before = o.infoBefore.split("\n");
        String[] after = o.infoAfter.split("\n");
        assertEquals(4, after.length, o.infoAfter);
        assertEquals(before[1], after[1], "pin 5: " + o.out);
        assertEquals(before[2], after[2], "pin 6: " + o.out);
        String[] b7 = before[3].trim().split(" +");
        String[] a7 = after[3].trim().split(" +");
        assertEquals(Arrays.asList(b7[2], b7[3], b7[6]), Arrays.asList(a7[2], a7[3], a7[6]), "pin 7: " + o.out);
        assertTrue(o.out.contains("\npins 6, 7 and 5 put back"), o.out);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("wiredSimulatedBoard")
    void onTheSimulatedBoardWiredFrom6To5(String name, String fault, int status, String[] failingGroups,
            String firstFailure) throws Exception {
        Outcome o = SIMULATED_RUNS.get(name).get(resultBoundSeconds, TimeUnit.SECONDS);
        assertEquals(status, o.status, o.out);
        assertPutBack(o);
        assertEveryGroupReported(o.out);
        assertEquals(new TreeSet<>(Arrays.asList(failingGroups)), failing(o.out), o.out);
        assertTrue(o.out.contains("libpinlark.so from ") && !o.out.contains("otherboard"), o.out);
        if ("child-handler-blocks".equals(fault)) {
            // It ended, with the closing line naming the group, though no child ever came out of fork().
            assertTrue(o.out.contains("\nchecks: 18 passed, 1 failed (7 fork safety), 2 skipped\n"), o.out);
            assertTrue(o.out.contains("; stopped it, killed it (SIGTERM did not end it)\n"), o.out);
        }
        if ("drop-and-duplicate".equals(fault)) {
            assertTrue(Pattern.compile(" s, 20[0-9] interrupts: [1-9][0-9]* lost, [1-9][0-9]* duplicated; ").matcher(o.out)
                    .find(), o.out);
        }
        if (!failing(o.out).contains("4 pins")) {
            assertTrue(o.out.contains("PASS  4 pins: loopback                 pin 5 read 1 with pin 6 at 1, 0 at 0"),
                    "the wire is seen: " + o.out);
        } else {
            assertTrue(o.out.contains("SKIP  5 interrupts: edge               not run: the loopback from pin 6 to pin 5 "
                    + "failed (4 pins: loopback)"), o.out);
        }
        if (firstFailure != null) {
            int at = o.out.indexOf("\nFAIL  ") + 1;
            String line = o.out.substring(at, o.out.indexOf('\n', at));
            assertTrue(line.contains(firstFailure), "first FAIL line: " + line);
        } else {
            assertTrue(o.out.contains("PASS  5 interrupts: burst              1000 edges in ")
                    && o.out.contains(" s, 1000 interrupts: 0 lost; "), o.out);
            assertTrue(o.out.contains("PASS  5 interrupts: types              rising (1): 2 for 2 expected, types [1, 1]; "
                    + "falling (2): 2 for 2 expected, types [2, 2]; both (3): 2 for 2 expected, types [1, 2]"), o.out);
            assertTrue(o.out.contains("PASS  7 fork safety: child") && o.out.contains("an interrupt of its own"), o.out);
            // The binding's count of interrupts dropped at a fork held too long, read across the fork.
            assertTrue(o.out.contains(" in the parent before), 0 interrupts refused at the fork; rehearsed here"), o.out);
        }
    }

    /**
     * The cases' runs, each a JVM of its own with its own board and files, as
     * many at once as there are processors: the check times its burst and its
     * children, and a run sharing its processor with another one overruns
     * those bounds where the JVM only interprets.
     */
    private static final Map<String, Future<Outcome>> RUNS = new ConcurrentHashMap<>();
    private static ExecutorService runner;
    /** What a run's result may take to come, its wait for a free thread included. */
    private static long resultBoundSeconds;
    @TempDir
    static Path shared;

    @BeforeAll
    static void startTheOtherBoardsRuns() throws IOException {
        Path profile = shared.resolve("other.profile");
        Files.write(profile, PROFILE.getBytes(StandardCharsets.UTF_8));
        List<Arguments> cases = otherBoard().collect(Collectors.toList());
        List<Arguments> wired = wiredSimulatedBoard().collect(Collectors.toList());
        int runs = cases.size() + wired.size();
        int threads = Math.min(runs, Runtime.getRuntime().availableProcessors());
        runner = Executors.newFixedThreadPool(threads);
        // Each of a run's JVMs has a bound of its own (inJvm); this one only keeps a row from waiting forever.
        resultBoundSeconds = 300L * ((runs + threads - 1) / threads);
        for (Arguments a : wired) {
            Object[] c = a.get();
            String name = (String) c[0];
            Path board = shared.resolve("board-" + SIMULATED_RUNS.size());
            Path records = Files.createDirectory(shared.resolve("simulated-records-" + SIMULATED_RUNS.size()));
            SIMULATED_RUNS.put(name, runner.submit(() -> runWired((String) c[1], board, records)));
        }
        for (Arguments a : cases) {
            Object[] c = a.get();
            String name = (String) c[0];
            Path records = Files.createDirectory(shared.resolve("records-" + RUNS.size()));
            RUNS.put(name, runner.submit(() -> runCase(name, (String) c[1], castList(c[2]), (String) c[3],
                    (Boolean) c[4], profile, records)));
        }
    }

    @AfterAll
    static void stopRunner() {
        runner.shutdownNow();
    }

    @SuppressWarnings("unchecked")
    private static List<String> castList(Object o) {
        return (List<String>) o;
    }

    private static Outcome runCase(String name, String fault, List<String> env, String loopback, boolean withProfile,
            Path profile, Path records) throws Exception {
        List<String> environment = new ArrayList<>();
        for (String e : env) {
            environment.add(e.replace("@", profile.toString()));
        }
        List<String> args = new ArrayList<>(Arrays.asList("check", "--records", records.toString(), "--pwm", "5"));
        if (withProfile) {
            args.addAll(Arrays.asList("--profile", profile.toString()));
        }
        if (loopback != null) {
            args.addAll(Arrays.asList("--loopback", loopback));
        } else {
            args.addAll(Arrays.asList("--out", "2"));
        }
        // The burst in full where nothing is lost; the hung child is given up on sooner.
        if (!name.equals("wired")) {
            args.addAll(Arrays.asList("--burst", "200"));
        }
        if ("forkhang".equals(fault) || "forkblock".equals(fault)) {
            args.addAll(Arrays.asList("--child-timeout", "2"));
        }
        return onOtherBoard(fault, environment, args.toArray(new String[0]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("otherBoard")
    void onTheOtherBoard(String name, String fault, List<String> env, String loopback, boolean withProfile,
            int status, String[] failingGroups, String firstFailure) throws Exception {
        Outcome o = RUNS.get(name).get(resultBoundSeconds, TimeUnit.SECONDS);
        assertEquals(status, o.status, o.out);
        assertEveryGroupReported(o.out);
        assertEquals(new TreeSet<>(Arrays.asList(failingGroups)), failing(o.out), o.out);
        assertTrue(o.out.contains(File.separator + "otherboard" + File.separator + "libpinlark.so"), o.out);
        if (firstFailure != null) {
            int at = o.out.indexOf("\nFAIL  ") + 1;
            String line = o.out.substring(at, o.out.indexOf('\n', at));
            assertTrue(line.contains(firstFailure), "first FAIL line: " + line);
        }
        if (fault != null && fault.startsWith("fork") && !fault.equals("fork")) {
            // Every child of the check is stuck in the library: the test support's are not judged.
            assertTrue(o.out.contains("SKIP  6 test support: fork             not judged: child "), o.out);
        }
        if ("forkblock".equals(fault)) {
            // Inside fork() with SIGTERM blocked: only SIGKILL ends it, and the line says it took that.
            assertTrue(o.out.contains("; stopped it, killed it (SIGTERM did not end it)\n"), o.out);
        }
        if (status == 0 && loopback != null) {
            assertTrue(o.out.contains("PASS  5 interrupts: burst") && o.out.contains(" 0 lost; "), o.out);
            assertTrue(o.out.contains("types [4, 8]"), "both edges with the vendor's types: " + o.out);
            assertTrue(o.out.contains("PASS  7 fork safety: child") && o.out.contains("an interrupt of its own"), o.out);
        }
    }
}
