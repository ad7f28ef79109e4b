package javapinlarktestsupport;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/**
 * wrapperForkSet for tests: the child never comes back into the test.
 *
 * <p>Only the forking thread exists in the child, so it sleeps (which
 * neither allocates nor needs another JVM thread) for a bounded time. It
 * cannot end itself through {@code Runtime.halt}: that waits for JVM threads
 * the child does not have. It has a shell SIGKILL it instead. Every pid the
 * parent gets is kept, and {@link #killAll} makes sure none outlives its test.
 */
final class ForkedChildren {
    /** Long enough for any test, short enough that a leak is not for long. */
    static final long CHILD_LIFETIME_MILLIS = 30_000;
    /** How long a SIGTERMed child may take to end before a test fails. */
    static final long STOP_TIMEOUT_MILLIS = 10_000;

    private final List<Integer> pids = new ArrayList<>();

    int forkSet(int id, String pattern, String info) {
        int pid = GPIOTestSupport.wrapperForkSet(id, pattern, info);
        if (pid == 0) {
            liveOutChild();
        }
        if (pid > 0) {
            pids.add(pid);
        }
        return pid;
    }

    void killAll() throws IOException, InterruptedException {
        for (int pid : pids) {
            Processes.killHard(pid);
        }
        pids.clear();
    }

    static void liveOutChild() {
        try {
            long end = System.nanoTime() + CHILD_LIFETIME_MILLIS * 1_000_000L;
            while (System.nanoTime() - end < 0) {
                try {
                    Thread.sleep(100);
                } catch (InterruptedException e) {
                    // nobody is left to interrupt us; sleep on
                }
            }
        } finally {
            // $PPID in the shell is this child.
            GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
            Runtime.getRuntime().halt(0);
        }
    }
}
