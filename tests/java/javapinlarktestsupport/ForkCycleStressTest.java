package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;
import java.util.TreeMap;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Fork, info and stop cycles, one after another: nothing outlives them,
 * nothing leaks.
 *
 * <p>1,000 cycles take about 10 s on an idle machine and several minutes
 * on a loaded one, so the cycles stop at 1,000 or after {@link
 * #CYCLE_BUDGET_NANOS}, whichever comes first, and the test checks the
 * cycles it made (every check is per cycle, so a leak shows whatever their
 * number). The bound against a hang is on progress: a child must end
 * within {@link ForkedChildren#STOP_TIMEOUT_MILLIS} of its stop (a native
 * call that never returned would be left to CTest's timeout).
 */
class ForkCycleStressTest {
    private static final int CYCLES = 1_000;
    /** Leaves CTest's 300 s for the JVM's start and the checks, whatever the load. */
    private static final long CYCLE_BUDGET_NANOS = 120_000_000_000L;
    /** The first cycles load the classes the others use. */
    private static final int WARM_UP = 5;

    @TempDir
    Path dir;

    private final ForkedChildren children = new ForkedChildren();

    @AfterEach
    void killLeftovers() throws Exception {
        children.killAll();
    }

    /**
     * This JVM's descriptors that the test support could have opened, by
     * number, with what each names: all but those the JVM opens on its own
     * at any moment. Its compiler and VM threads read cgroup files
     * (/sys/fs/cgroup/.../memory.limit_in_bytes, memory.stat) for its
     * container limits now and then, and a class loaded for the first time
     * opens its jar. Compared by number: what an inherited descriptor names
     * changes when someone renames the file (ctest its log).
     */
    static Map<Integer, String> ourDescriptors() throws IOException {
        Map<Integer, String> ours = new TreeMap<>();
        String listing = "/proc/" + Processes.ownPid() + "/fd";
        try (DirectoryStream<Path> fds = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
            for (Path fd : fds) {
                String target;
                try {
                    target = Files.readSymbolicLink(fd).toString();
                } catch (IOException e) {
                    continue;  // closed since listed: it was not open at both counts
                }
                if (!target.startsWith("/sys/") && !target.endsWith(".jar") && !target.endsWith("/lib/modules")
                        && !target.equals(listing)) {  // the listing's own
                    ours.put(Integer.valueOf(fd.getFileName().toString()), target);
                }
            }
        }
        return ours;
    }

    private static String firstFew(Map<Integer, String> fds) {
        StringBuilder few = new StringBuilder("[");
        fds.entrySet().stream().limit(5).forEach(e -> few.append(e.getKey()).append(" -> ").append(e.getValue()).append(' '));
        return few.append(fds.size() > 5 ? "...]" : "]").toString();
    }

    private void cycle(int i, String pattern) throws Exception {
        int pid = children.forkSet(i, pattern, "cycle " + i);
        assertTrue(pid > 0, "fork " + i + " gave " + pid);
        assertEquals("\tProcess Id:" + pid + "\n\tcycle " + i, GPIOTestSupport.wrapperForkInfo(i, pattern));
        GPIOTestSupport.wrapperForkStop(i, pattern);
        assertTrue(Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS),
                "child " + pid + " of cycle " + i + " outlived its stop");
        assertEquals("", GPIOTestSupport.wrapperForkInfo(i, pattern), "cycle " + i);
    }

    @Test
    void cyclesLeaveNoChildNoRecordNoDescriptor() throws Exception {
        String pattern = dir + File.separator + "cycle-%04d.rec";
        for (int i = 0; i < WARM_UP; i++) {
            cycle(-1 - i, pattern);
        }
        Map<Integer, String> fdsBefore = ourDescriptors();
        long end = System.nanoTime() + CYCLE_BUDGET_NANOS;
        int cycles = 0;
        while (cycles < CYCLES && System.nanoTime() - end < 0) {
            cycle(cycles++, pattern);
        }
        Map<Integer, String> fdsAfter = ourDescriptors();

        for (int pid : children.pids()) {
            assertTrue(Processes.hasEnded(pid), "child " + pid + " still alive");
        }
        String[] left = new File(dir.toString()).list();
        assertEquals(0, left == null ? -1 : left.length, "records left: " + String.join(", ", left));
        Map<Integer, String> opened = new TreeMap<>(fdsAfter);
        opened.keySet().removeAll(fdsBefore.keySet());
        Map<Integer, String> closed = new TreeMap<>(fdsBefore);
        closed.keySet().removeAll(fdsAfter.keySet());
        assertTrue(opened.isEmpty() && closed.isEmpty(), "descriptors of the parent: " + opened.size()
                + " opened, " + closed.size() + " closed: " + firstFew(opened) + ", " + firstFew(closed));
        System.out.println("fork cycles: " + cycles + " of " + CYCLES + (cycles < CYCLES ? " (budget spent)" : "")
                + ", children alive after: 0, records left: 0, descriptors: " + fdsAfter.size());
    }
}
