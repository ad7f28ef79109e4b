package javapinlarkpins;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import javapinlark.pins.Pins;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import pinlarksim.SimulatedBoard;

/** Processes of their own, sharing a board file only the test knows. */
class BoardFileProcessesTest {
    private Path dir;
    private String board;
    private final List<Process> started = new ArrayList<>();

    @BeforeEach
    void boardFile() throws IOException {
        dir = Files.createTempDirectory("pinlark-board");
        board = dir.resolve("board").toString();
    }

    @AfterEach
    void cleanUp() throws Exception {
        for (Process p : started) {
            p.destroyForcibly().waitFor();
        }
        Files.deleteIfExists(dir.resolve("board"));
        Files.delete(dir);
    }

    private Process start(Class<?> main, String... args) throws IOException {
        ProcessBuilder b = new ProcessBuilder(ChildJvm.command(main, args));
        b.environment().put(SimulatedBoard.BOARD_ENVIRONMENT, board);
        b.redirectErrorStream(true);
        Process p = b.start();
        p.getOutputStream().close();
        started.add(p);
        return p;
    }

    private String finish(Process p, int expectedStatus) throws Exception {
        String out = ChildJvm.readAll(p.getInputStream());
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "ended");
        assertEquals(expectedStatus, p.exitValue(), out);
        return out;
    }

    private String pins(String... args) throws Exception {
        return finish(start(Pins.class, args), 0);
    }

    @Test
    void aWriteInOneProcessIsReadInAnother() throws Exception {
        pins("set", "6=1");
        assertEquals("1\n", pins("get", "6"));
        assertTrue(pins("info", "6").contains("out"));
        pins("sim", "reset");
        assertEquals("0\n", pins("get", "6"));
    }

    @Test
    void edgesOfOneProcessReachAnotherInOrderNoneLost() throws Exception {
        Process listener = start(BoardFilePeer.class, "listen", "5", "2000");
        BufferedReader out = new BufferedReader(new InputStreamReader(listener.getInputStream(), StandardCharsets.UTF_8));
        assertEquals("ready", out.readLine());
        finish(start(BoardFilePeer.class, "toggle", "5", "2000"), 0);
        assertEquals("got 2000 lost 0", out.readLine());
        assertTrue(listener.waitFor(30, TimeUnit.SECONDS));
        assertEquals(0, listener.exitValue());
    }

    @Test
    void aWireCarriesOneProcessesOutputToAnothersInterrupts() throws Exception {
        pins("sim", "wire", "6", "5");
        Process listener = start(BoardFilePeer.class, "listen", "5", "4");
        BufferedReader out = new BufferedReader(new InputStreamReader(listener.getInputStream(), StandardCharsets.UTF_8));
        assertEquals("ready", out.readLine());
        pins("set", "6=1");
        assertEquals("1\n", pins("get", "5"));
        pins("set", "6=0");
        pins("set", "6=1");
        pins("set", "6=0");
        assertEquals("got 4 lost 0", out.readLine());
        assertTrue(listener.waitFor(30, TimeUnit.SECONDS));
        assertEquals(0, listener.exitValue());
    }

    @Test
    void aCheckStoppedBySigtermPutsThePinsBackAndListsWhatItDidNotRun() throws Exception {
        pins("sim", "wire", "6", "5");
        String before = pins("info", "5", "6");
        // A child that never reports holds the check in group 6 for the
        // child timeout, with pin 6 an output, until the signal comes.
        pins("sim", "fault", "child-handler-blocks");
        Path records = Files.createDirectory(dir.resolve("records"));
        // Through a shell that says the JVM's pid (Java 8 has no Process.pid) and execs it.
        List<String> command = new ArrayList<>(Arrays.asList("sh", "-c", "echo $$ && exec \"$@\"", "sh"));
        command.addAll(ChildJvm.command(Pins.class, "check", "--loopback", "6:5", "--records", records.toString(),
                "--child-timeout", "120"));
        ProcessBuilder b = new ProcessBuilder(command);
        b.environment().put(SimulatedBoard.BOARD_ENVIRONMENT, board);
        b.redirectErrorStream(true);
        Process check = b.start();
        started.add(check);
        BufferedReader out = new BufferedReader(new InputStreamReader(check.getInputStream(), StandardCharsets.UTF_8));
        String pid = out.readLine();
        StringBuilder lines = new StringBuilder();
        for (String line; (line = out.readLine()) != null;) {
            lines.append(line).append('\n');
            if (line.contains("6 test support: shell")) {
                break;
            }
        }
        assertTrue(pins("info", "6").contains(" out "), lines.toString());
        // Not Process.destroy, which closes the check's output too.
        assertEquals(0, new ProcessBuilder("kill", "-TERM", pid).start().waitFor());
        for (String line; (line = out.readLine()) != null;) {
            lines.append(line).append('\n');
        }
        assertTrue(check.waitFor(60, TimeUnit.SECONDS), lines.toString());
        String text = lines.toString();
        assertTrue(text.contains("pins 6 and 5 put back as found\n"), text);
        assertTrue(text.contains("SKIP  7 fork safety: child             not run: the check was stopped by a signal"), text);
        assertTrue(text.contains("\nchecks: "), text);
        pins("sim", "fault", "none");
        assertEquals(before, pins("info", "5", "6"));
        // The forking JVM ended with the check; the child stuck in its fork
        // handler (signals blocked) is the fault's, ended here.
        for (String stuck : processesNaming(records.toString())) {
            new ProcessBuilder("kill", "-KILL", stuck).start().waitFor();
        }
        try (java.nio.file.DirectoryStream<Path> left = Files.newDirectoryStream(records)) {
            for (Path p : left) {
                Files.delete(p);
            }
        }
        Files.delete(records);
    }

    /** The pids of the processes whose command line holds `text`. */
    private static List<String> processesNaming(String text) throws IOException {
        List<String> pids = new ArrayList<>();
        try (java.nio.file.DirectoryStream<Path> proc = Files.newDirectoryStream(Paths.get("/proc"), "[0-9]*")) {
            for (Path p : proc) {
                try {
                    if (new String(Files.readAllBytes(p.resolve("cmdline")), StandardCharsets.UTF_8).contains(text)) {
                        pids.add(p.getFileName().toString());
                    }
                } catch (IOException e) {
                    // ended meanwhile
                }
            }
        }
        return pids;
    }

    @Test
    void infoNamesTheProcessThatHoldsAPinsInterruptUntilItEnds() throws Exception {
        Process listener = start(BoardFilePeer.class, "listen", "5", "2");
        BufferedReader out = new BufferedReader(new InputStreamReader(listener.getInputStream(), StandardCharsets.UTF_8));
        assertEquals("ready", out.readLine());
        String[] rows = pins("info", "5", "6").split("\n");
        assertTrue(rows[0].endsWith("  IRQ-HOLDER"), rows[0]);
        // This process's registration columns say nothing of another's.
        Matcher held = Pattern.compile(" 5 yes in 0 0 0 stopped none no pid ([0-9]+)").matcher(rows[1].replaceAll(" +", " "));
        assertTrue(held.matches(), rows[1]);
        String cmdline = new String(Files.readAllBytes(Paths.get("/proc", held.group(1), "cmdline")),
                StandardCharsets.UTF_8);
        assertTrue(cmdline.contains(BoardFilePeer.class.getName()), "pid " + held.group(1) + " is the listener: " + cmdline);
        assertEquals(" 6 yes in 0 0 0 stopped none no -", rows[2].replaceAll(" +", " "));

        pins("sim", "pulse", "5");
        assertEquals("got 2 lost 0", out.readLine());
        assertTrue(listener.waitFor(30, TimeUnit.SECONDS));
        // It ended holding its registration: no one holds it now.
        String after = pins("info", "5");
        assertEquals(" 5 yes in 0 0 0 stopped none no -", after.split("\n")[1].replaceAll(" +", " "), after);
    }

    @Test
    void monInOneProcessSeesSimPulsesOfAnother() throws Exception {
        Process mon = start(Pins.class, "mon", "5", "--edge", "rising", "--count", "3", "--timeout", "60");
        Process presser = start(BoardFilePeer.class, "pulse", "5");
        String out = finish(mon, 0);
        presser.destroyForcibly();
        String[] lines = out.split("\n");
        assertEquals(3, lines.length, out);
        for (String line : lines) {
            assertTrue(line.matches("[0-9]+\\.[0-9]{9} 5 rising"), line);
        }
    }

    @Test
    void processesKilledMidWriteLeaveTheBoardUsable() throws Exception {
        for (int round = 0; round < 5; round++) {
            Process hammer = start(BoardFilePeer.class, "hammer", "7");
            Thread.sleep(400 + 97 * round);
            hammer.destroyForcibly();  // SIGKILL
            assertTrue(hammer.waitFor(30, TimeUnit.SECONDS));
        }
        pins("set", "7=1", "6=1");
        assertEquals("1\n1\n", pins("get", "7", "6"));
        pins("pwm", "7", "500", "10");
        assertTrue(pins("info", "7").replaceAll(" +", " ").contains(" 7 yes out 1 500 10 stopped"));
    }

    @Test
    void onARealBoardSimSaysSoWithStatus2() throws Exception {
        // java -jar alone: the simulated board's classes are not on its class path.
        List<String> command = new ArrayList<>(Arrays.asList(ChildJvm.javaExecutable(), "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-jar", jar(), "sim", "press", "5"));
        ProcessBuilder b = new ProcessBuilder(command);
        b.environment().put(SimulatedBoard.BOARD_ENVIRONMENT, board);
        b.redirectErrorStream(true);
        Process p = b.start();
        started.add(p);
        String out = finish(p, 2);
        assertTrue(out.startsWith("pins: sim: sim drives the simulated board only, and this is a real board"), out);
        assertTrue(!ChildJvm.JNI_WARNING.matcher(out).find(), out);
    }

    private static String jar() {
        for (String entry : ChildJvm.testClassPath().split(File.pathSeparator)) {
            if (entry.endsWith(File.separator + "javapinlark.jar")) {
                return entry;
            }
        }
        throw new IllegalStateException("javapinlark.jar not on " + ChildJvm.testClassPath());
    }
}
