package javapinlark.pins.check;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import javapinlark.NativeLibrary;
import javapinlark.pins.Profile;
import javapinlark.pins.SimControl;
import javapinlarktestsupport.GPIOTestSupport;

/**
 * 6 test support: fork, record, info, stop and the shell runner on this
 * board's shell and /proc. 7 fork safety: a child forked while interrupts
 * arrive works, and a stuck one is stopped, not waited for.
 *
 * A forked child has only the thread that forked: it does its work, writes
 * its report whole (written aside, then renamed) and has a shell kill it.
 */
final class SupportChecks {
    static final String SUPPORT = "6 test support";
    static final String FORK = "7 fork safety";
    private static final String ECHO_MESSAGE = "it's 'quoted' \"twice\", $HOME `id` $(id); echo not-run \\ %d";

    private SupportChecks() {
    }

    static String pattern(String dir) {
        return new File(dir, "pins-check-%d.rec").getPath();
    }

    static void run(Check.Options o, CheckResults r) {
        shell(o, r);
        if (o.records == null) {
            for (String n : new String[] {"fork", "info", "stop"}) {
                r.skip(SUPPORT, n, "no --records DIR");
            }
            r.skip(FORK, "child", "no --records DIR");
            return;
        }
        List<String> args = new ArrayList<>(Arrays.asList("--records", o.records, "--bad-pin",
                Integer.toString(o.badPin), "--child-timeout", Double.toString(o.childTimeoutNs / 1e9)));
        if (o.out != null) {
            args.addAll(Arrays.asList("--out", o.out.toString()));
        }
        if (o.loopIn != null) {
            args.addAll(Arrays.asList("--loopback", o.loopOut + ":" + o.loopIn));
        }
        Profile p = o.profile;
        if (p.file != null) {
            args.addAll(Arrays.asList("--profile", p.file));
        }
        args.addAll(Arrays.asList("--ok-code", Integer.toString(p.okCode), "--irq-types",
                p.rising + "," + p.falling + "," + p.both, "--irq-setting", Integer.toString(p.irqSetting)));
        List<String> cmd = java(ForkChecks.class, Arrays.asList("-Xint"), args);
        int before = r.lines.size();
        StringBuilder other = new StringBuilder();
        try {
            Process child = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            child.getOutputStream().close();
            Thread reader = new Thread(() -> {
                try (BufferedReader in = new BufferedReader(
                        new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
                    for (String line; (line = in.readLine()) != null;) {
                        synchronized (r) {
                            if (!r.relay(line)) {
                                other.append(line).append('\n');
                            }
                        }
                    }
                } catch (IOException e) {
                    // what was read is what the check judges
                }
            }, "pins-check-fork-jvm");
            reader.start();
            // Each child it forks is bounded by the child timeout; this bounds the JVM as a whole.
            long bound = 6 * o.childTimeoutNs + 60_000_000_000L;
            boolean ended = child.waitFor(bound, TimeUnit.NANOSECONDS);
            if (!ended) {
                child.destroyForcibly();
            }
            reader.join();
            synchronized (r) {
                if (!ended || child.exitValue() != 0 || r.lines.size() == before) {
                    r.fail(FORK, "checks' JVM", (ended ? "ended with " + child.exitValue() : "did not end; killed it")
                            + (other.length() == 0 ? "" : ": " + visible(other.toString().trim())));
                }
            }
        } catch (IOException e) {
            r.fail(FORK, "checks' JVM", "cannot start " + cmd.get(0) + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** This JVM's java, with the library where this process found it, running main of the jar. */
    static List<String> java(Class<?> main, List<String> options, List<String> args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        cmd.addAll(options);
        if (SettingChecks.feature() >= 22) {
            cmd.add("--enable-native-access=ALL-UNNAMED");
        }
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path", ""));
        String named = System.getProperty(NativeLibrary.PATH_PROPERTY);
        if (named != null) {
            cmd.add("-D" + NativeLibrary.PATH_PROPERTY + "=" + named);
        }
        cmd.add("-cp");
        // On the simulated board its classes too, so that codes are named there as here.
        Class<?> board = SimControl.board();
        cmd.add(board == null ? jarOf(main) : jarOf(main) + File.pathSeparator + jarOf(board));
        cmd.add(main.getName());
        cmd.addAll(args);
        return cmd;
    }

    static void forkInfoStop(Check.Options o, CheckResults r) {
        String pattern = pattern(o.records);
        Path done = Paths.get(o.records, "pins-check-1.done");
        int pin = o.driven() != null ? o.driven() : o.badPin;
        try {
            Files.deleteIfExists(done);
            rehearseChild(done.getParent());
            int pid = GPIOTestSupport.wrapperForkSet(1, pattern, "pins check: ends itself");
            if (pid == 0) {
                GPIOAccess.wrapperGet(pin);
                childEnds(done, "pin call on " + pin + " left " + GPIOAccess.wrapperGetLastResult());
            }
            if (pid < 0) {
                r.fail(SUPPORT, "fork", "wrapperForkSet returned " + pid + " (records in " + o.records + ")");
            } else {
                String report = waitForFile(done, o.childTimeoutNs);
                Files.deleteIfExists(done);
                boolean ended = report != null && waitEnded(pid, o.childTimeoutNs);
                GPIOTestSupport.wrapperForkStop(1, pattern);
                if (report == null) {
                    r.fail(SUPPORT, "fork", "child " + pid + " wrote nothing within " + seconds(o) + "; stopped it");
                } else {
                    r.expect(ended, SUPPORT, "fork", "child " + pid + ": " + report + ", wrote its file, "
                            + (ended ? "ended" : "did not end (/proc/" + pid + " state " + procState(pid) + ")"));
                }
            }

            int sleeper = GPIOTestSupport.wrapperForkSet(2, pattern, "pins check: sleeper");
            if (sleeper == 0) {
                childSleeps(3 * o.childTimeoutNs);
            }
            if (sleeper < 0) {
                r.fail(SUPPORT, "info", "wrapperForkSet returned " + sleeper);
                r.skip(SUPPORT, "stop", "no child to stop");
                return;
            }
            String info = GPIOTestSupport.wrapperForkInfo(2, pattern);
            String expected = "\tProcess Id:" + sleeper + "\n\tpins check: sleeper";
            r.expect(info.equals(expected), SUPPORT, "info", "'" + visible(info) + "'"
                    + (info.equals(expected) ? "" : ", expected '" + visible(expected) + "'"));
            GPIOTestSupport.wrapperForkStop(2, pattern);
            boolean gone = !Files.exists(Paths.get(String.format(pattern, 2)));
            boolean ended = waitEnded(sleeper, o.childTimeoutNs);
            r.expect(gone && ended, SUPPORT, "stop", "child " + sleeper + (ended ? " ended" : " did not end")
                    + ", its record " + (gone ? "removed" : "still there"));
        } catch (IOException e) {
            r.fail(SUPPORT, "fork", "records in " + o.records + ": " + e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** The [debug] echo, read from a JVM of its own. */
    private static void shell(Check.Options o, CheckResults r) {
        List<String> cmd = java(ExecEcho.class, new ArrayList<String>(), Arrays.asList(ECHO_MESSAGE));
        try {
            Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            p.getOutputStream().close();
            ByteArrayOutputStream got = new ByteArrayOutputStream();
            Thread reader = new Thread(() -> copy(p.getInputStream(), got), "pins-check-echo");
            reader.start();
            if (!p.waitFor(Math.max(o.childTimeoutNs, 30_000_000_000L), TimeUnit.NANOSECONDS)) {
                p.destroyForcibly();
                r.fail(SUPPORT, "shell", "the echo's JVM did not end; killed it");
                return;
            }
            reader.join();
            String out = new String(got.toByteArray(), StandardCharsets.UTF_8);
            String expected = ECHO_MESSAGE + "\n";
            r.expect(out.equals(expected) && p.exitValue() == 0, SUPPORT, "shell",
                    out.equals(expected) ? "[debug] echoed the message verbatim"
                            : "[debug] echoed '" + visible(out) + "' (exit " + p.exitValue() + "), expected '"
                                    + visible(expected) + "'");
        } catch (IOException e) {
            r.fail(SUPPORT, "shell", "cannot start " + cmd.get(0) + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Where the class was loaded from (javapinlark.jar), else this JVM's class path. */
    static String jarOf(Class<?> c) {
        try {
            return Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (Exception e) {
            return System.getProperty("java.class.path");
        }
    }

    private static void copy(InputStream in, ByteArrayOutputStream to) {
        byte[] b = new byte[4096];
        try {
            for (int n; (n = in.read(b)) > 0;) {
                to.write(b, 0, n);
            }
        } catch (IOException e) {
            // what was read is what the check judges
        }
    }

    static void forkSafety(Check.Options o, CheckResults r) {
        String pattern = pattern(o.records);
        Path report = Paths.get(o.records, "pins-check-3.done");
        Profile p = o.profile;
        Integer in = o.loopIn;
        AtomicLong parentGot = new AtomicLong();
        ParentEdges edges = null;
        // The child's listener, made here: a lambda made in the child would be a class loaded there.
        Semaphore childGot = new Semaphore(0);
        IrqListener childListener = (pin, type) -> childGot.release();
        try {
            Files.deleteIfExists(report);
            rehearseChild(report.getParent());
            childGot.tryAcquire(0, TimeUnit.NANOSECONDS);
            if (in != null) {
                GPIOAccess.wrappetResetIRQ(in);
                GPIOAccess.wrapperSetDirection(o.loopOut, GPIOAccess.OUTPUT);
                GPIOAccess.wrapperSetDirection(in, GPIOAccess.INPUT);
                GPIOAccess.setIrqListener(in, (pin, type) -> parentGot.incrementAndGet());
                GPIOAccess.wrapperSetIRQ(in, p.both, p.irqSetting);
                edges = new ParentEdges(o.loopOut);
                edges.start();
                // Interrupts are arriving when the fork comes.
                long until = System.nanoTime() + 2_000_000_000L;
                while (parentGot.get() < 10 && System.nanoTime() - until < 0) {
                    Thread.sleep(1);
                }
            }
            int pid = GPIOTestSupport.wrapperForkSet(3, pattern, "pins check: fork safety");
            if (pid == 0) {
                childForkSafety(o, report, childGot, childListener);
            }
            long arrivedBefore = parentGot.get();
            if (edges != null) {
                edges.finish();
                GPIOAccess.wrappetResetIRQ(in);
                GPIOAccess.setIrqListener(in, null);
            }
            if (pid < 0) {
                r.fail(FORK, "child", "wrapperForkSet returned " + pid);
                return;
            }
            String got = waitForFile(report, o.childTimeoutNs);
            Files.deleteIfExists(report);
            String during = in == null ? "forked with no interrupts (no --loopback)"
                    : "forked as interrupts arrived (" + arrivedBefore + " in the parent before)";
            if (got == null) {
                GPIOTestSupport.wrapperForkStop(3, pattern);
                boolean ended = waitEnded(pid, o.childTimeoutNs);
                r.fail(FORK, "child", "child " + pid + " " + during + " reported nothing within " + seconds(o)
                        + ": stuck; stopped it" + (ended ? "" : ", and it is still there"));
                return;
            }
            GPIOTestSupport.wrapperForkStop(3, pattern);
            r.expect(got.startsWith("ok"), FORK, "child", "child " + pid + " " + during + ": " + got);
        } catch (IOException e) {
            r.fail(FORK, "child", "records in " + o.records + ": " + e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            if (edges != null) {
                edges.finish();
            }
        }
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
                join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** In the forked child: pin calls, a registration, with the loopback an interrupt of its own. */
    private static void childForkSafety(Check.Options o, Path report, Semaphore got, IrqListener listener) {
        String outcome;
        try {
            outcome = forkedWork(o, got, listener);
        } catch (Throwable t) {
            outcome = "failed: " + t;
        }
        childEnds(report, outcome);
    }

    private static String forkedWork(Check.Options o, Semaphore got, IrqListener listener)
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
        for (int edge = 1; edge <= 10; edge++) {
            level ^= 1;
            GPIOAccess.wrapperSet(o.loopOut, level);
            if (got.tryAcquire(200, TimeUnit.MILLISECONDS)) {
                return "ok: pin calls, registration and an interrupt of its own, after " + edge
                        + (edge == 1 ? " edge" : " edges");
            }
        }
        return "failed: pin calls and registration worked, but none of its 10 edges reached its listener";
    }

    /** In a forked child: writes the report whole and has a shell end the child. Never returns. */
    private static void childEnds(Path file, String text) {
        try {
            writeWhole(file, text);
        } catch (Throwable t) {
            // the parent sees no report
        } finally {
            endChild();
        }
    }

    private static void writeWhole(Path file, String text) throws IOException {
        Path partial = file.resolveSibling(file.getFileName() + ".partial");
        Files.write(partial, text.getBytes(StandardCharsets.UTF_8));
        Files.move(partial, file, StandardCopyOption.ATOMIC_MOVE);
    }

    /**
     * Run in the parent before a fork: what the child will do first here,
     * so that the child loads and links no class. Loading one takes JVM
     * locks that a thread of the parent (the JIT compiler's, say) may have
     * held at the fork, and the child would wait for them for good.
     */
    private static void rehearseChild(Path dir) throws IOException {
        Path scratch = dir.resolve("pins-check-rehearsal.done");
        writeWhole(scratch, "rehearsal " + 1);
        Files.delete(scratch);
        SimControl.board();
        Profile.current().describe(1);
    }

    private static void childSleeps(long ns) {
        long end = System.nanoTime() + ns;
        while (System.nanoTime() - end < 0) {
            try {
                Thread.sleep(50);
            } catch (InterruptedException e) {
                // only the end counts
            }
        }
        endChild();
    }

    private static void endChild() {
        // $PPID in the shell is this child.
        GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
        for (;;) {
            Runtime.getRuntime().halt(1);
        }
    }

    private static String waitForFile(Path file, long timeoutNs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutNs;
        for (;;) {
            try {
                return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
            } catch (IOException notYet) {
                if (System.nanoTime() - deadline > 0) {
                    return null;
                }
                Thread.sleep(5);
            }
        }
    }

    /** The process's state letter in /proc, or null when it is gone. */
    static String procState(int pid) {
        try {
            String stat = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")), StandardCharsets.UTF_8);
            return stat.substring(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
        } catch (IOException | StringIndexOutOfBoundsException e) {
            return null;
        }
    }

    /** Ended: gone, or a zombie no one waits for. */
    static boolean waitEnded(int pid, long timeoutNs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutNs;
        for (;;) {
            String s = procState(pid);
            if (s == null || s.equals("Z") || s.equals("X")) {
                return true;
            }
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            Thread.sleep(5);
        }
    }

    private static String seconds(Check.Options o) {
        return String.format("%.1f s", o.childTimeoutNs / 1e9);
    }

    private static String visible(String s) {
        return s.replace("\n", "\\n").replace("\t", "\\t");
    }
}
