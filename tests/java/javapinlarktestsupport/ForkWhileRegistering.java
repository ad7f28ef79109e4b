package javapinlarktestsupport;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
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
 * and stops a grandchild. Children report in a file and end themselves.
 *
 * <p>Run by {@link ForkWhileRegisteringTest} in a JVM of its own without a
 * JIT (a forked JVM's compiler, like its class loader, may wait for a lock
 * held by a thread the child lacks), after one round in the parent so that
 * every class the children use is loaded. The first fork waits until every
 * busy thread has finished one whole round: a thread still starting holds
 * JVM locks that a child, which lacks that thread, would wait on for good.
 * Prints one line per kind of failure, naming each failing child once, and a
 * summary; exits 0 when every child reported success and nothing is left.
 */
final class ForkWhileRegistering {
    private static final int BUSY_PIN = 9;
    private static final int CHILD_PIN = 10;
    private static final int OUT_PIN = 6;
    private static final int FORKS = 400;
    private static final int REGISTRARS = 4;
    /** Bounds, not timings: a stuck child fails the test instead of blocking it. */
    private static final long CHILD_REPORT_MILLIS = 20_000;
    private static final int IDLE_WAIT_MILLIS = 5_000;
    private static final long FIRST_ROUNDS_SECONDS = 60;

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
            for (int pid : run.pids) {
                Processes.killHard(pid);
            }
        }
        for (String failure : failures) {
            System.out.println("FAILED " + failure);
        }
        System.out.println("forks: " + FORKS + ", failures: " + failures.size());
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
        String warmUp = useEveryNative(-5);
        if (!warmUp.startsWith("ok")) {
            return Collections.singletonList("in the parent: " + warmUp);
        }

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
            for (int id = 0; id < FORKS; id++) {
                int pid = GPIOTestSupport.wrapperForkSet(id, records(), "child " + id);
                if (pid == 0) {
                    childWork(id);
                }
                if (pid < 0) {
                    return Collections.singletonList("fork " + id + " gave " + pid);
                }
                pids.add(pid);
                Thread.sleep(id % 2);
            }
        } finally {
            stop.set(true);
            for (Thread t : busy) {
                t.join();
            }
        }

        // Failing children by what they reported, in the order first seen.
        Map<String, List<String>> failed = new LinkedHashMap<>();
        long deadline = System.nanoTime() + CHILD_REPORT_MILLIS * 1_000_000L;
        for (int id = 0; id < FORKS; id++) {
            Path report = report(id);
            while (!Files.exists(report) && System.nanoTime() - deadline < 0) {
                Thread.sleep(5);
            }
            String got = Files.exists(report) ? new String(Files.readAllBytes(report), StandardCharsets.UTF_8) : "no report";
            if (!got.startsWith("ok")) {
                failed.computeIfAbsent(got, k -> new ArrayList<>()).add(id + " (pid " + pids.get(id) + ")");
                Processes.killHard(pids.get(id));
            }
            GPIOTestSupport.wrapperForkStop(id, records());
        }
        List<String> failures = new ArrayList<>();
        for (Map.Entry<String, List<String>> e : failed.entrySet()) {
            failures.add(e.getKey() + ": " + e.getValue().size() + " of " + FORKS + " children: "
                    + String.join(", ", e.getValue()));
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
        for (int id = 0; id < FORKS; id += 5) {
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

    /** In the child: only this thread exists. Never returns. */
    private void childWork(int id) {
        String outcome;
        try {
            outcome = useEveryNative(id);
        } catch (Throwable t) {
            outcome = "threw " + t;
        }
        try {
            // Whole or not at all: the parent may look at any moment.
            Path partial = dir.resolve("partial-" + id);
            Files.write(partial, outcome.getBytes(StandardCharsets.UTF_8));
            Files.move(partial, report(id), StandardCopyOption.ATOMIC_MOVE);
        } catch (Throwable t) {
            // the parent sees no report
        } finally {
            // $PPID in the shell is this child.
            GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
            Runtime.getRuntime().halt(0);
        }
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
        // Not reaped before the stop below, so the pid is still its own.
        long born = grandchild > 0 ? Processes.startTime(grandchild) : -1;
        String info = GPIOTestSupport.wrapperForkInfo(1000 + id, records());
        GPIOTestSupport.wrapperForkStop(1000 + id, records());
        if (grandchild < 0 || !info.equals("\tProcess Id:" + grandchild + "\n\tgrandchild")
                && !info.isEmpty()) {  // empty once it has killed itself and been reaped
            return "grandchild " + grandchild + ", info '" + info + "'";
        }
        return "ok, grandchild " + grandchild + " " + born;
    }
}
