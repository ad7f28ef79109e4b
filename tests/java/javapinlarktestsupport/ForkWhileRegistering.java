package javapinlarktestsupport;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.BitSet;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import javapinlark.GPIOAccess;
import javapinlarktest.ForeignRegistrar;
import pinlarksim.SimulatedBoard;

/**
 * Forks while other threads keep changing the interrupt target and the
 * board keeps reporting: whatever the binding and the board were doing at
 * that moment, each child registers and receives an interrupt of its own,
 * makes pin calls, runs a shell command, and every fifth one forks, inspects
 * and stops a grandchild. Children report in a file, written by the shell
 * (no Java file I/O in a child: see childWork), and end themselves.
 *
 * <p>Run by {@link ForkWhileRegisteringTest} in a JVM of its own without a
 * JIT (a forked JVM's compiler, like its class loader, may wait for a lock
 * held by a thread the child lacks). The child's whole work, its report
 * included, is rehearsed once in the parent, so that every class it loads
 * and every call it makes is loaded and linked before the first fork, and
 * the heap is collected before each fork, so that the child's allocations
 * (its interrupt thread's Thread object among them) fit the young
 * generation: a child has no VM thread to collect for it. The first fork
 * waits until every busy thread has finished one whole round: a thread
 * still starting holds JVM locks that a child, which lacks that thread,
 * would wait on for good.
 *
 * <p>Bounds are on progress, not on the whole run: forking stops at {@value
 * #FORKS} children or after {@link #FORK_BUDGET_NANOS}, whichever comes
 * first (under load a fork takes half a second), and every child forked is
 * checked; the wait for reports ends only when no further child has
 * reported for {@link #REPORT_QUIET_NANOS}. A line of progress every
 * {@value #PROGRESS_EVERY} children lets the test tell a slow run from a
 * stuck one. Prints one line per kind of failure, naming each failing child
 * once, and a summary; exits 0 when every child reported success and
 * nothing is left.
 *
 * <p>A child that fails stays alive until the parent has looked at it: one
 * that waits on a lock one of the JVM's own threads held at its fork (see
 * {@link HeldAtFork}) is the JVM's matter, named but not counted as a
 * failure, as long as there are no more than chance explains.
 */
final class ForkWhileRegistering {
    private static final int BUSY_PIN = 9;
    private static final int CHILD_PIN = 10;
    private static final int OUT_PIN = 6;
    private static final int FORKS = 400;
    /** Leaves CTest's 300 s for the JVM, the first rounds and the checks, whatever the load. */
    static final long FORK_BUDGET_NANOS = 120_000_000_000L;
    static final int PROGRESS_EVERY = 25;
    static final String PROGRESS = "progress: ";
    private static final int REGISTRARS = 4;
    /** Bounds, not timings: a stuck child fails the test instead of blocking it. */
    static final long REPORT_QUIET_NANOS = 20_000_000_000L;
    private static final int IDLE_WAIT_MILLIS = 5_000;
    static final long FIRST_ROUNDS_SECONDS = 60;
    /**
     * How long a failing child waits to be looked at and killed: past the
     * fork budget and the reports' quiet bound, so the parent always finds it.
     */
    private static final long FAILED_CHILD_WAIT_MILLIS =
            TimeUnit.NANOSECONDS.toMillis(FORK_BUDGET_NANOS + REPORT_QUIET_NANOS) + 60_000;
    /**
     * Children the JVM's own threads may hold up at their fork, far more than
     * chance gives (about 1 in 10,000 forks of this run on JDK 25, measured).
     */
    private static final int HELD_BY_JVM_AT_MOST = FORKS / 100;
    private static final String GRANDCHILD_OK = "ok, grandchild ";
    /** Rehearsals of both of a child's paths: without a grandchild, and with one (a multiple of 5). */
    private static final int[] REHEARSAL_IDS = {-4, -5};

    /** A second target class, so that every other registration changes the target. */
    static final class OtherTarget {
        static final AtomicInteger CALLS = new AtomicInteger();

        static void irqHandlerMethod(int pin, int type) {
            CALLS.incrementAndGet();
        }
    }

    private final Path dir;
    private final List<Integer> pids = new ArrayList<>();

    private ForkWhileRegistering(Path dir) {
        this.dir = dir;
    }

    public static void main(String[] args) throws Exception {
        ForkWhileRegistering run = new ForkWhileRegistering(Paths.get(args[0]));
        List<String> failures;
        try {
            failures = run.forkWhileBusy();
        } finally {
            // A line now and then, as everywhere else: where the JVM only
            // interprets, this alone takes longer than the test's quiet bound.
            int done = 0;
            for (int pid : run.pids) {
                Processes.killHard(pid);
                if (++done % PROGRESS_EVERY == 0) {
                    System.out.println(PROGRESS + done + " cleaned up");
                }
            }
        }
        for (String failure : failures) {
            System.out.println("FAILED " + failure);
        }
        System.out.println("forks: " + run.pids.size() + " of " + FORKS + ", failures: " + failures.size());
        System.out.flush();
        Runtime.getRuntime().halt(failures.isEmpty() ? 0 : 1);
    }

    private String records() {
        return dir.resolve("records") + File.separator + "child-%d.rec";
    }

    private Path report(int id) {
        return dir.resolve("child-" + id + ".txt");
    }

    private List<String> forkWhileBusy() throws Exception {
        Files.createDirectories(dir.resolve("records"));
        SimulatedBoard.reset();
        GPIOAccess.wrapperSetDirection(BUSY_PIN, GPIOAccess.INPUT);
        for (int id : REHEARSAL_IDS) {
            childWork(id, true);
            Path rehearsed = report(id);
            String warmUp = Files.exists(rehearsed)
                    ? new String(Files.readAllBytes(rehearsed), StandardCharsets.UTF_8) : "no report";
            if (!warmUp.startsWith("ok")) {
                return Collections.singletonList("in the parent: " + warmUp);
            }
            Files.delete(rehearsed);
        }
        System.out.println(PROGRESS + "rehearsed");

        AtomicBoolean stop = new AtomicBoolean();
        // One count per thread, at the end of its own first round: a count
        // per round would let a fast thread count for one still starting.
        CountDownLatch firstRounds = new CountDownLatch(REGISTRARS + 1);
        List<Thread> busy = new ArrayList<>();
        for (int r = 0; r < REGISTRARS; r++) {
            busy.add(new Thread(() -> {
                boolean first = true;
                do {
                    GPIOAccess.wrapperSetIRQ(BUSY_PIN, 3, -1);
                    ForeignRegistrar.registerIrq(OtherTarget.class, BUSY_PIN, 3, -1);
                    if (first) {
                        firstRounds.countDown();
                        first = false;
                    }
                } while (!stop.get());
            }, "registrar-" + r));
        }
        // The board's thread refreshes its copy of the target after every
        // change. (No threads of passing use, such as fireIrqBurstOn makes:
        // one that starts or ends holds the JVM's thread lock, and a child
        // forked then could never attach its own interrupt thread.)
        busy.add(new Thread(() -> {
            boolean first = true;
            do {
                SimulatedBoard.fireIrqBurst(BUSY_PIN, 1, 200);
                SimulatedBoard.waitIdle(IDLE_WAIT_MILLIS);
                if (first) {
                    firstRounds.countDown();
                    first = false;
                }
            } while (!stop.get());
        }, "firer"));
        busy.forEach(Thread::start);

        try {
            if (!firstRounds.await(FIRST_ROUNDS_SECONDS, TimeUnit.SECONDS)) {
                return Collections.singletonList("busy threads did not finish a first round");
            }
            while (OtherTarget.CALLS.get() == 0) {
                Thread.sleep(1);
            }
            System.out.println(PROGRESS + "busy");
            long end = System.nanoTime() + FORK_BUDGET_NANOS;
            for (int id = 0; id < FORKS && System.nanoTime() - end < 0; id++) {
                System.gc();
                int pid = GPIOTestSupport.wrapperForkSet(id, records(), "child " + id);
                if (pid == 0) {
                    childWork(id, false);
                    Runtime.getRuntime().halt(0);  // not reached: the shell has killed the child
                }
                if (pid < 0) {
                    return Collections.singletonList("fork " + id + " gave " + pid);
                }
                pids.add(pid);
                if (pids.size() % PROGRESS_EVERY == 0) {
                    System.out.println(PROGRESS + pids.size() + " forked");
                }
                Thread.sleep(id % 2);
            }
            if (pids.size() < FORKS) {
                System.out.println("fork budget of " + TimeUnit.NANOSECONDS.toSeconds(FORK_BUDGET_NANOS)
                        + " s spent after " + pids.size() + " children: checking those");
            }
        } finally {
            stop.set(true);
            for (Thread t : busy) {
                t.join();
            }
        }

        // Until every child has reported, or none has for a while.
        int forked = pids.size();
        BitSet waiting = new BitSet();
        waiting.set(0, forked);
        long quietSince = System.nanoTime();
        while (!waiting.isEmpty() && System.nanoTime() - quietSince < REPORT_QUIET_NANOS) {
            int before = waiting.cardinality();
            for (int id = waiting.nextSetBit(0); id >= 0; id = waiting.nextSetBit(id + 1)) {
                if (Files.exists(report(id))) {
                    waiting.clear(id);
                }
            }
            if (waiting.cardinality() < before) {
                quietSince = System.nanoTime();
                if ((forked - waiting.cardinality()) / PROGRESS_EVERY > (forked - before) / PROGRESS_EVERY) {
                    System.out.println(PROGRESS + (forked - waiting.cardinality()) + " reported");
                }
            }
            Thread.sleep(10);
        }

        // Failing children by what they reported, in the order first seen;
        // those that wait on a lock of the JVM's own apart. A failing child
        // stays alive until it has been looked at here.
        Map<String, List<String>> failed = new LinkedHashMap<>();
        BitSet heldByJvm = new BitSet();
        for (int id = 0; id < forked; id++) {
            Path report = report(id);
            String got = Files.exists(report) ? new String(Files.readAllBytes(report), StandardCharsets.UTF_8) : "no report";
            if (!got.startsWith("ok")) {
                String holder = HeldAtFork.jvmThreadHolding(pids.get(id));
                if (holder != null) {
                    heldByJvm.set(id);
                    System.out.println("held up by the JVM: child " + id + " (pid " + pids.get(id) + "), " + got
                            + ": it waits on a lock the JVM's thread '" + holder + "' held at the fork");
                } else {
                    if (!Files.exists(report)) {
                        printStack(pids.get(id));
                    }
                    failed.computeIfAbsent(got, k -> new ArrayList<>()).add(id + " (pid " + pids.get(id) + ")");
                }
                Processes.killHard(pids.get(id));
            }
            GPIOTestSupport.wrapperForkStop(id, records());
        }
        List<String> failures = new ArrayList<>();
        for (Map.Entry<String, List<String>> e : failed.entrySet()) {
            failures.add(e.getKey() + ": " + e.getValue().size() + " of " + forked + " children: "
                    + String.join(", ", e.getValue()));
        }
        if (heldByJvm.cardinality() > HELD_BY_JVM_AT_MOST) {
            failures.add(heldByJvm.cardinality() + " children held up by the JVM's own threads, more than "
                    + HELD_BY_JVM_AT_MOST);
        }
        if (!failures.isEmpty()) {
            return failures;
        }

        for (int pid : pids) {
            if (!Processes.awaitEnded(pid, ForkedChildren.STOP_TIMEOUT_MILLIS)) {
                failures.add("child " + pid + " still alive");
            }
        }
        // A grandchild is reaped by init once its parent, the child, has
        // ended; by now its pid may be another process's (on a busy machine
        // pids come round again within seconds), so its start time tells.
        for (int id = 0; id < forked; id += 5) {
            if (heldByJvm.get(id)) {
                continue;  // stopped before its grandchild
            }
            String[] words = new String(Files.readAllBytes(report(id)), StandardCharsets.UTF_8).trim().split(" ");
            int grandchild = Integer.parseInt(words[words.length - 2]);
            long born = Long.parseLong(words[words.length - 1]);
            if (!Processes.awaitEnded(grandchild, born, ForkedChildren.STOP_TIMEOUT_MILLIS)) {
                failures.add("grandchild " + grandchild + " still alive");
            }
        }
        String[] left = dir.resolve("records").toFile().list();
        if (left == null || left.length != 0) {
            failures.add("records left: " + (left == null ? "?" : String.join(", ", left)));
        }
        return failures;
    }

    /**
     * Where a child that never reported is stuck, from gdb where there is
     * one (a child stuck inside the JVM shows the JVM's frames by name).
     */
    private static void printStack(int pid) {
        System.out.println("child " + pid + " never reported; its stack, if gdb can tell:");
        System.out.flush();
        try {
            new ProcessBuilder("timeout", "60", "gdb", "-p", Integer.toString(pid), "-batch", "-ex", "bt 30")
                    .inheritIO().start().waitFor();
        } catch (IOException | InterruptedException e) {
            System.out.println("(no stack: " + e + ")");
        }
    }

    /**
     * In the child, where only this thread exists: uses every native,
     * reports, and has a shell kill it, or, when it failed, waits to be
     * looked at and killed by the parent. The rehearsal in the parent runs
     * the same bytecode with a shell command that ends nothing, and returns.
     */
    private void childWork(int id, boolean rehearsal) throws InterruptedException {
        String outcome;
        try {
            outcome = useEveryNative(id);
        } catch (Throwable t) {
            outcome = "threw " + t;
        }
        boolean ok = outcome.startsWith("ok");
        String end = "kill -KILL $PPID";  // $PPID in that shell is the child
        if (rehearsal || !ok) {
            end = ":";
        }
        // The grandchild's start time, with its pid the grandchild's name,
        // read by the shell too: it is a zombie of this child until the child
        // ends, so its pid is still its own.
        String printed = "printf '%s' " + quoted(outcome);
        if (outcome.startsWith(GRANDCHILD_OK)) {
            printed = "printf '%s %s' " + quoted(outcome) + " \"$(sed 's/.*) //' /proc/"
                    + Integer.parseInt(outcome.substring(GRANDCHILD_OK.length())) + "/stat | cut -d' ' -f20)\"";
        }
        // Whole or not at all: the parent may look at any moment. Written
        // and read by the shell, not by Java: a new file channel registers
        // with the cleaner, whose monitor the parent's cleaner thread may have
        // held at the fork (after any collection), and nothing would release
        // it (seen: a child's read of /proc waited for good).
        Path partial = dir.resolve("partial-" + id);
        GPIOTestSupport.wrapperExecCommand(printed + " > " + quoted(partial.toString())
                + " && mv -f " + quoted(partial.toString()) + " " + quoted(report(id).toString()) + "; " + end, null);
        if (!rehearsal && !ok) {
            Thread.sleep(FAILED_CHILD_WAIT_MILLIS);
        }
    }

    /** Single quotes for the shell: nothing inside them is special but the quote itself. */
    private static String quoted(String s) {
        return "'" + s.replace("'", "'\\''") + "'";
    }

    private String useEveryNative(int id) throws Exception {
        GPIOAccess.wrapperSetDirection(CHILD_PIN, GPIOAccess.INPUT);
        AtomicInteger received = new AtomicInteger();
        GPIOAccess.registerIrq(CHILD_PIN, 1, -1, (pin, type) -> received.incrementAndGet());
        if (GPIOAccess.wrapperGetLastResult() != 0) {
            return "register gave " + GPIOAccess.wrapperGetLastResult();
        }
        if (!SimulatedBoard.fireIrq(CHILD_PIN, 1) || !SimulatedBoard.waitIdle(IDLE_WAIT_MILLIS)) {
            return "no interrupt delivered";
        }
        if (received.get() != 1) {
            return "listener called " + received.get() + " times";
        }

        GPIOAccess.wrapperSetDirection(OUT_PIN, GPIOAccess.OUTPUT);
        GPIOAccess.wrapperSet(OUT_PIN, 1);
        int level = GPIOAccess.wrapperGet(OUT_PIN);
        GPIOAccess.wrapperSetPWM(OUT_PIN, 1000, 50);
        GPIOAccess.wrapperStartPWM(OUT_PIN);
        boolean running = GPIOAccess.wrapperIsPWMRunning(OUT_PIN);
        GPIOAccess.wrapperStopPWM(OUT_PIN);
        GPIOAccess.wrapperEnableIRQ(CHILD_PIN, true);
        GPIOAccess.wrappetResetIRQ(CHILD_PIN);
        if (level != 1 || !running || GPIOAccess.wrapperGetPWMFreq(OUT_PIN) != 1000
                || GPIOAccess.wrapperIRQEnabled(CHILD_PIN) || GPIOAccess.wrapperGetLastResult() != 0) {
            return "pin calls: level " + level + ", pwm running " + running + ", code "
                    + GPIOAccess.wrapperGetLastResult();
        }

        Path shell = dir.resolve("shell-" + id);
        GPIOTestSupport.wrapperExecCommand("[debug]touch '" + shell + "'", "child " + id);
        if (!Files.exists(shell)) {
            return "shell command did not run";
        }

        if (id % 5 != 0) {
            return "ok";
        }
        int grandchild = GPIOTestSupport.wrapperForkSet(1000 + id, records(), "grandchild");
        if (grandchild == 0) {
            GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
            Runtime.getRuntime().halt(0);
        }
        String info = GPIOTestSupport.wrapperForkInfo(1000 + id, records());
        GPIOTestSupport.wrapperForkStop(1000 + id, records());
        // Both asked always, so that the rehearsal has made each call whichever way it went.
        boolean described = info.equals("\tProcess Id:" + grandchild + "\n\tgrandchild");
        boolean gone = info.isEmpty();  // once it has killed itself
        if (grandchild < 0 || !described && !gone) {
            return "grandchild " + grandchild + ", info '" + info + "'";
        }
        return GRANDCHILD_OK + grandchild;
    }
}
