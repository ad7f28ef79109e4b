package javapinlarktestsupport;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * wrapperForkSet for tests: the child never comes back into the test.
 *
 * <p>Only the forking thread exists in the child, so it sleeps (which
 * neither allocates nor needs another JVM thread) for a bounded time. It
 * cannot end itself through {@code Runtime.halt}: that waits for JVM threads
 * the child does not have. It has a shell SIGKILL it instead. Every pid the
 * parent gets is kept, and {@link #killAll} makes sure none outlives its test.
 *
 * <p>Nothing the child does is new to the JVM: each instance first runs the
 * child's steps in the parent (a rehearsal: one short sleep, a shell that
 * ends nothing), so every class, call and constant of the child's path is
 * loaded, linked and resolved before any fork. A child that did one of
 * those for the first time could wait for good on a JVM lock held, at the
 * fork, by a thread it lacks. The child allocates nothing, so no collection
 * is needed before the fork.
 */
final class ForkedChildren {
    /** Long enough for any test, short enough that a leak is not for long. */
    static final long CHILD_LIFETIME_MILLIS = 30_000;
    /** How long a SIGTERMed child may take to end before a test fails. */
    static final long STOP_TIMEOUT_MILLIS = 10_000;

    private final List<Integer> pids = new ArrayList<>();

    ForkedChildren() {
        live(0, true);
    }

    int forkSet(int id, String pattern, String info) {
        int pid = GPIOTestSupport.wrapperForkSet(id, pattern, info);
        if (pid == 0) {
            live(CHILD_LIFETIME_MILLIS, false);
            Runtime.getRuntime().halt(0);  // not reached: the shell has killed the child
        }
        if (pid > 0) {
            synchronized (pids) {
                pids.add(pid);
            }
        }
        return pid;
    }

    /** Every child forked so far, in order. */
    List<Integer> pids() {
        synchronized (pids) {
            return Collections.unmodifiableList(new ArrayList<>(pids));
        }
    }

    void killAll() throws IOException, InterruptedException {
        for (int pid : pids()) {
            Processes.killHard(pid);
        }
        synchronized (pids) {
            pids.clear();
        }
    }

    /**
     * The child's life: sleeps out its lifetime, then has a shell kill it.
     * The rehearsal runs the same bytecode with other data (a lifetime of
     * 0, a sleep of 1 ms, a shell command that ends nothing) and returns.
     */
    private static void live(long lifetimeMillis, boolean rehearsal) {
        String end = "kill -KILL $PPID";  // $PPID in that shell is the child
        long nap = 100;
        if (rehearsal) {
            end = ":";
            nap = 1;
        }
        long deadline = System.nanoTime() + lifetimeMillis * 1_000_000L;
        do {
            try {
                Thread.sleep(nap);
            } catch (InterruptedException e) {
                // nobody is left to interrupt the child; sleep on
            }
        } while (System.nanoTime() - deadline < 0);
        GPIOTestSupport.wrapperExecCommand(end, null);
    }
}
