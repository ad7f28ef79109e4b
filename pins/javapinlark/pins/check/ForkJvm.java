package javapinlark.pins.check;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

import javapinlark.NativeLibrary;
import javapinlark.pins.Args;
import javapinlark.pins.Profile;
import javapinlark.pins.SimControl;

/**
 * Starts the JVMs the check needs besides its own: the forking one
 * (ForkChecks), whose lines it relays, and the echo's. Every wait has a
 * bound: a JVM past it is killed, and what it printed until then is judged.
 */
final class ForkJvm {
    /** What a JVM may take to start and end, beside its work. */
    static final long START_NS = 30_000_000_000L;
    /** How long the lines still read after a JVM ended or was killed may take. */
    private static final long DRAIN_MS = 2000;

    private ForkJvm() {
    }

    /** The bound of the forking JVM, from the check's side. */
    static long boundNs(CheckOptions o) {
        return START_NS + ForkChecks.boundNs(o);
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        if (o.records == null) {
            for (String n : new String[] {"fork", "info", "stop"}) {
                r.skip(ForkSupportChecks.GROUP, n, "no --records DIR");
            }
            r.skip(ForkSafetyCheck.GROUP, "child", "no --records DIR");
            return;
        }
        List<String> args = new ArrayList<>(Arrays.asList("--records", o.records, "--bad-pin",
                Integer.toString(o.badPin), "--child-timeout",
                Args.secondsText(o.childTimeoutNs)));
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
        String notRun = f.forkSafetyNotRun(o);
        if (notRun != null) {
            args.addAll(Arrays.asList(ForkChecks.NOT_RUN, notRun));
        }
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
            reader.setDaemon(true);
            reader.start();
            boolean ended = child.waitFor(boundNs(o), TimeUnit.NANOSECONDS);
            if (!ended) {
                child.destroyForcibly();
                child.waitFor(DRAIN_MS, TimeUnit.MILLISECONDS);
            }
            reader.join(DRAIN_MS);
            synchronized (r) {
                if (!ended || child.exitValue() != 0 || r.lines.size() == before) {
                    r.fail(ForkSafetyCheck.GROUP, "checks' JVM", (ended ? "ended with " + child.exitValue()
                            : "did not end within " + CheckResults.seconds(boundNs(o)) + "; killed it")
                            + (other.length() == 0 ? "" : ": " + ForkSupportChecks.visible(other.toString().trim())));
                }
            }
        } catch (IOException e) {
            r.fail(ForkSafetyCheck.GROUP, "checks' JVM", "cannot start " + cmd.get(0) + ": " + e.getMessage());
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

    /** Where the class was loaded from (javapinlark.jar), else this JVM's class path. */
    static String jarOf(Class<?> c) {
        try {
            return java.nio.file.Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (Exception e) {
            return System.getProperty("java.class.path");
        }
    }
}
