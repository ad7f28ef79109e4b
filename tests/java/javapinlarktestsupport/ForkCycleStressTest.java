package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** 1,000 fork, info and stop cycles: nothing outlives them, nothing leaks. */
class ForkCycleStressTest {
    private static final int CYCLES = 1_000;
    private static final int WARM_UP = 5;  // the JVM opens a few files of its own on first use
    /** Bounds, not timings: a hang fails instead of blocking CI. */
    private static final long CHILD_LIFETIME_NANOS = 30_000_000_000L;
    private static final long STOP_TIMEOUT_NANOS = 10_000_000_000L;

    @TempDir
    Path dir;

    private final List<Integer> forked = new ArrayList<>();

    @AfterEach
    void killLeftovers() throws Exception {
        for (int pid : forked) {
            if (!ended(pid)) {
                new ProcessBuilder("kill", "-KILL", Integer.toString(pid)).inheritIO().start().waitFor();
            }
        }
    }

    /** In the child only the forking thread exists: it sleeps until SIGTERM, bounded. */
    static void liveOutChild() {
        long end = System.nanoTime() + CHILD_LIFETIME_NANOS;
        while (System.nanoTime() - end < 0) {
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                // nobody is left to interrupt us
            }
        }
        GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
        Runtime.getRuntime().halt(0);
    }

    /** State letter of /proc/PID/stat, or null when there is no such process. */
    static String state(int pid) {
        try {
            String stat = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")), StandardCharsets.ISO_8859_1);
            return stat.substring(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
        } catch (NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            return null;
        }
    }

    /** Gone, or a zombie: nothing here waits for the children. */
    static boolean ended(int pid) {
        String s = state(pid);
        return s == null || s.equals("Z") || s.equals("X");
    }

    static int openFds() throws IOException {
        try (Stream<Path> fds = Files.list(Paths.get("/proc/self/fd"))) {
            return (int) fds.count();
        }
    }

    private int cycle(int i, String pattern) throws Exception {
        int pid = GPIOTestSupport.wrapperForkSet(i, pattern, "cycle " + i);
        if (pid == 0) {
            liveOutChild();
        }
        assertTrue(pid > 0, "fork " + i + " gave " + pid);
        forked.add(pid);
        assertEquals("\tProcess Id:" + pid + "\n\tcycle " + i, GPIOTestSupport.wrapperForkInfo(i, pattern));
        GPIOTestSupport.wrapperForkStop(i, pattern);
        long deadline = System.nanoTime() + STOP_TIMEOUT_NANOS;
        while (!ended(pid)) {
            assertTrue(System.nanoTime() - deadline < 0, "child " + pid + " of cycle " + i + " outlived its stop");
            Thread.sleep(1);
        }
        assertEquals("", GPIOTestSupport.wrapperForkInfo(i, pattern), "cycle " + i);
        return pid;
    }

    @Test
    void thousandCyclesLeaveNoChildNoRecordNoDescriptor() throws Exception {
        String pattern = dir + File.separator + "cycle-%04d.rec";
        for (int i = 0; i < WARM_UP; i++) {
            cycle(-1 - i, pattern);
        }
        int fdsBefore = openFds();
        for (int i = 0; i < CYCLES; i++) {
            cycle(i, pattern);
        }
        int fdsAfter = openFds();

        for (int pid : forked) {
            assertTrue(ended(pid), "child " + pid + " still alive");
        }
        String[] left = new File(dir.toString()).list();
        assertEquals(0, left == null ? -1 : left.length, "records left: " + String.join(", ", left));
        assertEquals(fdsBefore, fdsAfter, "descriptors of the parent");
        System.out.println("fork cycles: " + CYCLES + ", children alive after: 0, records left: 0, fds "
                + fdsBefore + " -> " + fdsAfter);
    }
}
