package javapinlark.pins.check;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import javapinlark.NativeLibrary;
import javapinlark.pins.Profile;
import javapinlarktestsupport.GPIOTestSupport;

/**
 * 7 fork safety, in the forking JVM: a child forked while interrupts
 * arrive makes pin calls, registers, and gets an interrupt of its own. Its
 * path is rehearsed here first (every class loaded, every call made once,
 * its allocation measured against the young generation), so that what
 * fails in the child is the library's doing; a child stuck in the JVM all
 * the same is named so.
 */
final class ForkSafetyCheck {

    private ForkSafetyCheck() {
    }

    static void run(CheckOptions o, CheckResults r, String notRun) throws InterruptedException {
        if (notRun != null) {
            r.skip(Groups.FORK_SAFETY, "child", "not run: " + notRun + " failed");
            return;
        }
        String pattern = Children.pattern(o.records);
        Path report = Paths.get(o.records, "pins-check-3.done");
        Integer in = o.loopIn;
        AtomicLong parentGot = new AtomicLong();
        ParentEdges edges = null;
        // The child's listener, made here: a lambda made in the child would be a class loaded there.
        Semaphore childGot = new Semaphore(0);
        IrqListener childListener = (pin, type) -> childGot.release();
        try {
            Files.deleteIfExists(report);
            String[] rehearsed = new String[1];
            Prefork need = Prefork.rehearse(() -> {
                rehearsed[0] = forkedWork(o, childGot, childListener);
                ChildSide.rehearse(report.getParent());
            });
            childGot.drainPermits();
            if (!need.fits()) {
                r.skip(Groups.FORK_SAFETY, "child", "not run: the child's path, rehearsed here, does not fit this JVM's young "
                        + "generation (" + need.describe() + "), and a forked child cannot collect: give the forking "
                        + "JVM more (JAVA_TOOL_OPTIONS=-Xmn...)");
                return;
            }
            if (in != null) {
                GPIOAccess.wrappetResetIRQ(in);
                GPIOAccess.wrapperSetDirection(o.loopOut, GPIOAccess.OUTPUT);
                GPIOAccess.wrapperSetDirection(in, GPIOAccess.INPUT);
                GPIOAccess.setIrqListener(in, (pin, type) -> parentGot.incrementAndGet());
                GPIOAccess.wrapperSetIRQ(in, o.profile.both, o.profile.irqSetting);
                edges = new ParentEdges(o.loopOut);
                edges.start();
                // Interrupts are arriving when the fork comes.
                long until = System.nanoTime() + 2_000_000_000L;
                while (parentGot.get() < 10 && System.nanoTime() - until < 0) {
                    Thread.sleep(1);
                }
            }
            long refusedBefore = refusedIrqs();
            int pid = GPIOTestSupport.wrapperForkSet(3, pattern, "pins check: fork safety");
            if (pid == 0) {
                String outcome;
                try {
                    outcome = forkedWork(o, childGot, childListener);
                } catch (Throwable t) {
                    outcome = "failed: " + t;
                }
                if (outcome.startsWith("ok")) {
                    ChildSide.ends(report, outcome);
                }
                // Left for the parent to look at its threads.
                ChildSide.reportsAndWaits(report, outcome, 3 * o.childTimeoutNs);
            }
            Children.forked(pid);
            long arrivedBefore = parentGot.get();
            if (edges != null) {
                edges.finish();
                GPIOAccess.wrappetResetIRQ(in);
                GPIOAccess.setIrqListener(in, null);
            }
            if (pid < 0) {
                r.fail(Groups.FORK_SAFETY, "child", "wrapperForkSet returned " + pid);
                return;
            }
            String got = Children.waitForFile(report, o.childTimeoutNs);
            Files.deleteIfExists(report);
            String during = (in == null ? "forked with no interrupts (no --loopback)"
                    : "forked as interrupts arrived (" + arrivedBefore + " in the parent before)")
                    + refusedAcross(refusedBefore) + "; rehearsed here, " + need.describe();
            if (got == null) {
                List<StuckProcess.Task> tasks = StuckProcess.tasks(pid);
                r.fail(Groups.FORK_SAFETY, "child", "child " + pid + " " + during + ": reported nothing within "
                        + Text.seconds(o.childTimeoutNs) + ": " + StuckProcess.where(tasks) + "; stopped it"
                        + Children.stop(3, pattern, pid));
                return;
            }
            String threads = got.startsWith("ok") ? "" : stuckThreads(StuckProcess.tasks(pid));
            r.expect(got.startsWith("ok"), Groups.FORK_SAFETY, "child", "child " + pid + " " + during + ": " + got + threads
                    + Children.stop(3, pattern, pid));
        } catch (IOException e) {
            r.fail(Groups.FORK_SAFETY, "child", "records in " + o.records + ": " + e);
        } catch (Exception e) {
            r.fail(Groups.FORK_SAFETY, "child", "the rehearsal failed: " + e);
        } finally {
            if (edges != null) {
                edges.finish();
            }
        }
    }

    /** The binding's count of interrupts it dropped at a fork held past its limit; -1 from a library without it. */
    private static long refusedIrqs() {
        try {
            return NativeLibrary.refusedIrqCount();
        } catch (UnsatisfiedLinkError e) {
            return -1;
        }
    }

    private static String refusedAcross(long before) {
        long after = refusedIrqs();
        return before < 0 || after < 0 ? ", refused interrupts not counted by this library"
                : ", " + (after - before) + " interrupts refused at the fork";
    }

    /** Threads of a failed child, other than the one that forked, that wait inside the JVM. */
    private static String stuckThreads(List<StuckProcess.Task> tasks) {
        StringBuilder s = new StringBuilder();
        for (int i = 1; i < tasks.size(); i++) {
            if (StuckProcess.JVM.equals(tasks.get(i).where())) {
                s.append("; its ").append(tasks.get(i)).append(": stuck in the JVM, not in the board's library");
            }
        }
        return s.toString();
    }

    /** The parent's edges on the loopback while it forks; they allocate nothing. */
    private static final class ParentEdges extends Thread {
        private final int out;
        private volatile boolean stop;

        ParentEdges(int out) {
            super("pins-check-edges");
            this.out = out;
            setDaemon(true);
        }

        @Override
        public void run() {
            int level = 0;
            while (!stop) {
                level ^= 1;
                GPIOAccess.wrapperSet(out, level);
            }
        }

        void finish() {
            stop = true;
            try {
                join(1000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** The child's work (rehearsed in the parent first): pin calls, a registration, with the loopback an interrupt. */
    private static String forkedWork(CheckOptions o, Semaphore got, IrqListener listener)
            throws InterruptedException {
        Profile p = o.profile;
        int pin = o.driven() != null ? o.driven() : o.badPin;
        GPIOAccess.wrapperGet(pin);
        int code = GPIOAccess.wrapperGetLastResult();
        if (o.driven() != null && code != p.okCode) {
            return "failed: its wrapperGet on pin " + pin + " left " + p.describe(code);
        }
        if (o.loopIn == null) {
            GPIOAccess.wrapperSetIRQ(o.badPin, p.both, p.irqSetting);
            return "ok: pin calls returned, wrapperSetIRQ on the bad pin returned "
                    + p.describe(GPIOAccess.wrapperGetLastResult()) + " (no --loopback: no interrupt of its own)";
        }
        int in = o.loopIn;
        GPIOAccess.wrappetResetIRQ(in);
        GPIOAccess.setIrqListener(in, listener);
        GPIOAccess.wrapperSetIRQ(in, p.both, p.irqSetting);
        code = GPIOAccess.wrapperGetLastResult();
        if (code != p.okCode) {
            return "failed: its wrapperSetIRQ on pin " + in + " left " + p.describe(code);
        }
        int level = GPIOAccess.wrapperGet(o.loopOut);
        try {
            for (int edge = 1; edge <= 10; edge++) {
                level ^= 1;
                GPIOAccess.wrapperSet(o.loopOut, level);
                if (got.tryAcquire(200, TimeUnit.MILLISECONDS)) {
                    return "ok: pin calls, registration and an interrupt of its own, after " + edge
                            + (edge == 1 ? " edge" : " edges");
                }
            }
            return "failed: pin calls and registration worked, but none of its 10 edges reached its listener";
        } finally {
            GPIOAccess.wrappetResetIRQ(in);
        }
    }
}
