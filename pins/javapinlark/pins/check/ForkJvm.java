package javapinlark.pins.check;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * 6 test support and 7 fork safety, from the check's side: starts the
 * forking JVM (ForkChecks) and relays its lines. Its wait has a bound: a
 * JVM past it is killed, and what it printed until then is judged.
 */
final class ForkJvm {
    /** How long the lines still read after a JVM ended or was killed may take. */
    private static final long DRAIN_MS = 2000;

    /** The forking JVM while it runs, for a signal's closing to end. */
    private static volatile Process running;

    private ForkJvm() {
    }

    /** Kills the forking JVM, if one runs: the check is ending without it. */
    static void kill() {
        Process p = running;
        if (p != null) {
            p.destroyForcibly();
        }
    }

    /** The bound of the forking JVM, from the check's side. */
    static long boundNs(CheckOptions o) {
        return JvmCommand.START_NS + ForkArgs.boundNs(o);
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        if (o.records == null) {
            for (String n : new String[] {"fork", "info", "stop"}) {
                r.skip(Groups.TEST_SUPPORT, n, "no --records DIR");
            }
            r.skip(Groups.FORK_SAFETY, "child", "no --records DIR");
            return;
        }
        List<String> cmd = JvmCommand.of(ForkArgs.MAIN, Arrays.asList("-Xint"), ForkArgs.of(o, f.forkSafetyNotRun(o)));
        int before = r.lines.size();
        StringBuilder other = new StringBuilder();
        try {
            Process child = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            running = child;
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
            running = null;
            if (!ended) {
                child.destroyForcibly();
                child.waitFor(DRAIN_MS, TimeUnit.MILLISECONDS);
            }
            reader.join(DRAIN_MS);
            synchronized (r) {
                if (!ended || child.exitValue() != 0 || r.lines.size() == before) {
                    r.fail(Groups.FORK_SAFETY, "checks' JVM", (ended ? "ended with " + child.exitValue()
                            : "did not end within " + Text.seconds(boundNs(o)) + "; killed it")
                            + (other.length() == 0 ? "" : ": " + Text.visible(other.toString().trim())));
                }
            }
        } catch (IOException e) {
            r.fail(Groups.FORK_SAFETY, "checks' JVM", "cannot start " + cmd.get(0) + ": " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
