package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Records that cannot be written, and a fork the system refuses. */
class RecordFaultTest {
    private static final long STOP_TIMEOUT_NANOS = 10_000_000_000L;
    /** What -Xcheck:jni prints when native code misuses JNI, or the JVM on loading it without native access. */
    private static final String JNI_WARNING =
            "(?s).*(WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|"
            + ChildJvm.RESTRICTED_WARNING + ").*";

    @TempDir
    Path dir;

    private final ForkedChildren children = new ForkedChildren();

    @AfterEach
    void stopChildren() throws Exception {
        children.killAll();
    }

    private static String firstLine(Process p) throws Exception {
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII))) {
            String line = r.readLine();
            p.waitFor();
            return line == null ? "" : line.trim();
        }
    }

    private int fork(String pattern) {
        return children.forkSet(3, pattern, "fault");
    }

    private static void terminate(int pid) throws Exception {
        new ProcessBuilder("kill", "-TERM", Integer.toString(pid)).inheritIO().start().waitFor();
        long deadline = System.nanoTime() + STOP_TIMEOUT_NANOS;
        while (!Processes.hasEnded(pid)) {
            assertTrue(System.nanoTime() - deadline < 0, "child " + pid + " did not end");
            Thread.sleep(1);
        }
    }

    /** Where no record can go, even for root: the fork's result still reaches Java. */
    @ParameterizedTest
    @ValueSource(strings = {"missing/rec%d", "plain-file/rec%d", "/proc/pinlark-rec%d", "/sys/pinlark-rec%d"})
    void unwritableRecordStillGivesTheForkResult(String where) throws Exception {
        Files.write(dir.resolve("plain-file"), new byte[] {1});
        String pattern = where.startsWith("/") ? where : dir + "/" + where;
        int pid = fork(pattern);
        assertTrue(pid > 0, "fork result " + pid);
        assertFalse(Files.exists(Paths.get(String.format(pattern, 3))));
        // No record: the child cannot be found again, so nothing is described or stopped.
        assertEquals("", GPIOTestSupport.wrapperForkInfo(3, pattern));
        GPIOTestSupport.wrapperForkStop(3, pattern);
        assertFalse(Processes.hasEnded(pid), "a child nobody could find was signalled");
        terminate(pid);
    }

    /**
     * A record's name prepared beforehand in a directory others write to:
     * it is replaced by the child's record, never written through, so
     * nothing it leads to changes; the child is then described and stopped,
     * and the fork's result still reaches Java.
     */
    @ParameterizedTest
    @ValueSource(strings = {"a link to a file of ours", "a second name of a file of ours", "a file of another user"})
    void recordReplacesWhatSomeonePreparedUnderItsName(String planted) throws Exception {
        byte[] kept = "kept\n".getBytes(StandardCharsets.US_ASCII);
        Path victim = dir.resolve("victim");
        Path record = dir.resolve("rec3");
        Files.write(victim, kept);
        if (planted.startsWith("a link")) {
            Files.createSymbolicLink(record, victim);
        } else if (planted.startsWith("a second name")) {
            Files.createLink(record, victim);
        } else {
            assumeTrue("0".equals(firstLine(new ProcessBuilder("id", "-u").start())),
                    "needs root to give a file to another user");
            Files.write(record, kept);
            Files.setOwner(record, record.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        }
        int pid = fork(dir + "/rec%d");
        assertTrue(pid > 0, "fork result " + pid);
        assertArrayEquals(kept, Files.readAllBytes(victim), "written through " + planted);
        assertFalse(Files.isSymbolicLink(record), "the link is still there: " + planted);
        ForkedChildTest.assertRecordOf(pid, "fault", record);
        assertEquals(Files.getOwner(dir), Files.getOwner(record), "not ours: " + planted);
        assertEquals("\tProcess Id:" + pid + "\n\tfault", GPIOTestSupport.wrapperForkInfo(3, dir + "/rec%d"));
        GPIOTestSupport.wrapperForkStop(3, dir + "/rec%d");
        assertTrue(Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS), "the child was not stopped");
        assertFalse(Files.exists(record, LinkOption.NOFOLLOW_LINKS), "record left behind");
        assertArrayEquals(kept, Files.readAllBytes(victim), "removed through " + planted);
    }

    /**
     * A record on a full device: the write fails, the fork's result does not.
     * A device is no record: info does not read it, and stop (we run as root
     * in CI) must not unlink it.
     */
    @Test
    void recordOnAFullDevice() throws Exception {
        int pid = fork("/dev/full");
        assertTrue(pid > 0, "fork result " + pid);
        assertEquals("", GPIOTestSupport.wrapperForkInfo(3, "/dev/full"));
        GPIOTestSupport.wrapperForkStop(3, "/dev/full");
        assertTrue(new File("/dev/full").exists());
        assertFalse(Processes.hasEnded(pid), "stop on a device signalled the child");
        terminate(pid);
    }

    /**
     * fork() failing for real: a JVM of its own whose process limit is
     * lowered below its thread count once it runs. Root is exempt from that
     * limit, so there the JVM runs as nobody.
     */
    @Test
    void failedForkGivesMinusOneAndRecordsIt() throws Exception {
        boolean root = "0".equals(firstLine(new ProcessBuilder("id", "-u").start()));
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        String pattern = dir + "/limited%d";
        String java = System.getProperty("java.home") + "/bin/java";
        // Copies nobody can read, wherever the build tree is.
        Path copy = Files.createDirectory(dir.resolve("lib"));
        StringBuilder classPath = new StringBuilder();
        for (String jar : System.getProperty("pinlark.test.classpath", System.getProperty("java.class.path"))
                .split(File.pathSeparator)) {
            Path to = copy.resolve(Paths.get(jar).getFileName());
            Files.copy(Paths.get(jar), to);
            classPath.append(classPath.length() == 0 ? "" : File.pathSeparator).append(to);
        }
        for (String lib : System.getProperty("java.library.path").split(File.pathSeparator)) {
            File[] files = new File(lib).listFiles((d, name) -> name.endsWith(".so"));
            for (File f : files == null ? new File[0] : files) {
                if (!Files.exists(copy.resolve(f.getName()))) {
                    Files.copy(f.toPath(), copy.resolve(f.getName()));
                }
            }
        }
        // prlimit on another process needs its user (or CAP_SYS_RESOURCE), so it runs as nobody too.
        List<String> asNobody = root
                ? Arrays.asList("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
                : new ArrayList<>();
        List<String> command = new ArrayList<>(asNobody);
        command.addAll(Arrays.asList(java, "-Xcheck:jni", "-XX:-UsePerfData"));
        command.addAll(ChildJvm.nativeAccessOptions());
        command.addAll(Arrays.asList("-Djava.library.path=" + copy, "-cp", classPath.toString(),
                ForkUnderLimit.class.getName(), pattern));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().put("LD_LIBRARY_PATH", copy.toString());  // the build tree's run path may be unreadable
        Process jvm = builder.start();
        StringBuilder out = new StringBuilder();
        try (BufferedReader lines = new BufferedReader(new InputStreamReader(jvm.getInputStream(), StandardCharsets.UTF_8));
             OutputStream in = jvm.getOutputStream()) {
            String line;
            String childPid = null;
            while (childPid == null && (line = lines.readLine()) != null) {
                out.append(line).append('\n');
                if (line.startsWith(ForkUnderLimit.READY)) {
                    childPid = line.substring(ForkUnderLimit.READY.length());
                }
            }
            assertTrue(childPid != null, "limited JVM did not start:\n" + out);
            List<String> lower = new ArrayList<>(asNobody);
            lower.addAll(Arrays.asList("prlimit", "--pid", childPid, "--nproc=1:1"));
            Process prlimit = new ProcessBuilder(lower).inheritIO().start();
            assertEquals(0, prlimit.waitFor());
            in.write('\n');
            in.flush();
            while ((line = lines.readLine()) != null) {
                out.append(line).append('\n');
            }
        }
        assertTrue(jvm.waitFor(60, TimeUnit.SECONDS), out.toString());
        assertEquals(0, jvm.exitValue(), out.toString());
        assertTrue(out.toString().contains(ForkUnderLimit.RESULT + "-1\n"), out.toString());
        assertFalse(out.toString().matches(JNI_WARNING), out.toString());
        assertArrayEquals("-1\nunder limit\n".getBytes(StandardCharsets.US_ASCII),
                Files.readAllBytes(dir.resolve("limited1")));
    }
}
