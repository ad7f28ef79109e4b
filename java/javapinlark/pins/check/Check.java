package javapinlark.pins.check;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

import javapinlark.pins.Args;
import javapinlark.pins.Profile;

/**
 * pins check: what the binding relies on and cannot see from the build
 * machine, checked on the board in one go. It uses only the pins named on
 * its command line and only the GPIOAccess interface, so it runs against any
 * libpinlark. One line per check, PASS, FAIL (what it saw) or SKIP (why),
 * then the count; exit status 0 only when nothing failed.
 */
public final class Check {
    public static final String USAGE = "check [--out PIN] [--loopback OUT:IN] [--pwm PIN] [--records DIR] [--bad-pin N]\n"
            + "            [--burst N] [--child-timeout SECONDS] [--report FILE] [--write-profile FILE]";
    public static final String HELP = "checks the binding on this board, one line per check (PASS, FAIL with what it saw,\n"
            + "SKIP with why), then the count; exit status 0 only when nothing failed.\n"
            + "  --out PIN            a pin it may drive\n"
            + "  --loopback OUT:IN    OUT wired to IN (a jumper), for the interrupt checks; OUT is driven\n"
            + "  --pwm PIN            a pin that can run PWM\n"
            + "  --records DIR        where the test-support and fork checks write their files: an existing\n"
            + "                       directory this user may write to\n"
            + "  --bad-pin N          a pin that cannot exist (default 999)\n"
            + "  --burst N            edges in the interrupt burst (default 1000)\n"
            + "  --child-timeout S    how long a forked child may take before it counts as stuck (default 10,\n"
            + "                       at most 3600)\n"
            + "  --report FILE        the whole run as JSON, for a bug report\n"
            + "  --write-profile FILE what it found out, as a board profile to review and pass with --profile\n"
            + "Both files are tried (made and removed) before the first call; the profile is written even\n"
            + "when the report cannot be.\n"
            + "The vendor's numbers come from the board profile (--profile FILE, --ok-code, --irq-types,\n"
            + "--irq-setting); without one, the simulated board's.";

    /** The longest --child-timeout: the checks' own bounds are sums of it. */
    static final int MAX_CHILD_TIMEOUT_S = 3600;

    private Check() {
    }

    public static int run(List<String> args, PrintStream out) throws Args.Usage {
        CheckOptions o = parse(args);
        Outputs.probe(o);
        CheckResults r = new CheckResults(out);
        Findings f = new Findings();
        long bound = boundNs(o);
        out.println("pins check: ends within " + seconds(bound) + ", whatever the library does");
        Thread main = Thread.currentThread();
        Thread watchdog = watchdog(r, main, bound);
        r.running = SettingChecks.GROUP;
        if (SettingChecks.run(o, r)) {
            r.running = BindingChecks.GROUP;
            BindingChecks.run(o, r);
            r.running = PinChecks.CODES;
            PinChecks.resultCode(o, r, f);
            r.running = PinChecks.PINS;
            PinChecks.pins(o, r, f);
            r.running = IrqChecks.GROUP;
            IrqChecks.run(o, r, f);
            r.running = ForkSupportChecks.GROUP;
            ShellCheck.run(r);
            ForkJvm.run(o, r, f);
        }
        out.println(r.summary());
        // Under the watchdog still: the bound printed holds for the files too.
        int status = Outputs.write(o, r, f, out, r.count(CheckResults.FAIL) == 0 ? 0 : 1);
        watchdog.interrupt();
        return status;
    }

    /**
     * All the check may take, its waits added up: the library's calls are
     * quick, every wait has a bound, and the JVMs it starts have theirs.
     */
    static long boundNs(CheckOptions o) {
        return 20_000_000_000L + IrqChecks.BOUND_NS + BurstCheck.boundNs(o.burst) + ShellCheck.BOUND_NS
                + (o.records == null ? 0 : ForkJvm.boundNs(o));
    }

    /**
     * Ends the check at its bound, whatever it waits for: a library call
     * that never returns, say. The line names the group and where the
     * check's thread is.
     */
    private static Thread watchdog(CheckResults r, Thread main, long ns) {
        Thread w = new Thread(() -> {
            try {
                Thread.sleep(ns / 1_000_000);
            } catch (InterruptedException e) {
                return;
            }
            StackTraceElement[] at = main.getStackTrace();
            StringBuilder where = new StringBuilder();
            for (int i = 0; i < Math.min(3, at.length); i++) {
                where.append(i == 0 ? "" : " < ").append(at[i].getClassName()).append('.').append(at[i].getMethodName());
            }
            synchronized (r) {
                r.fail(r.running, "did not end", "the check did not end within " + seconds(ns) + ": stuck in " + where
                        + "; it ends here");
                r.println(r.summary());
            }
            Runtime.getRuntime().halt(1);
        }, "pins-check-watchdog");
        w.setDaemon(true);
        w.start();
        return w;
    }

    /** "10.0 s". */
    static String seconds(long ns) {
        return String.format("%.1f s", ns / 1e9);
    }

    static CheckOptions parse(List<String> args) throws Args.Usage {
        CheckOptions o = new CheckOptions();
        o.profile = Profile.current();
        for (int i = 0; i < args.size(); i++) {
            String a = args.get(i);
            if (!a.startsWith("--")) {
                throw new Args.Usage("unexpected argument '" + a + "'");
            }
            Args.Option option = Args.option(args, i);
            i = option.last;
            String name = option.name;
            String value = option.value;
            switch (name) {
                case "--out":
                    o.out = Args.pin(value);
                    break;
                case "--loopback": {
                    String[] p = value.split(":", -1);
                    if (p.length != 2) {
                        throw new Args.Usage("loopback '" + value + "' is not OUT:IN");
                    }
                    o.loopOut = Args.pin(p[0]);
                    o.loopIn = Args.pin(p[1]);
                    if (o.loopOut.equals(o.loopIn)) {
                        throw new Args.Usage("loopback '" + value + "' names one pin twice");
                    }
                    break;
                }
                case "--pwm":
                    o.pwm = Args.pin(value);
                    break;
                case "--records":
                    o.records = records(value);
                    break;
                case "--bad-pin":
                    o.badPin = Args.signedNumber(value, "bad pin");
                    break;
                case "--burst":
                    o.burst = Args.number(value, "burst");
                    break;
                case "--child-timeout":
                    o.childTimeoutNs = Args.seconds(value, "child timeout", MAX_CHILD_TIMEOUT_S);
                    break;
                case "--report":
                    o.report = value;
                    break;
                case "--write-profile":
                    o.writeProfile = value;
                    break;
                default:
                    throw new Args.Usage("unknown option '" + name + "'");
            }
        }
        if (o.out != null && o.loopIn != null && o.out.equals(o.loopIn)) {
            throw new Args.Usage("--out " + o.out + " is the loopback's IN, which must stay an input");
        }
        return o;
    }

    /** --records: an existing directory the check may write to, found before any call. */
    private static String records(String dir) throws Args.Usage {
        java.nio.file.Path p = java.nio.file.Paths.get(dir);
        String kind = javapinlark.pins.FileKind.of(p);
        if (kind == null) {
            throw new Args.Usage("--records '" + dir + "' is not an existing directory");
        }
        if (!kind.equals("a directory")) {
            throw new Args.Usage("--records '" + dir + "' is " + kind + ", not a directory");
        }
        if (!java.nio.file.Files.isWritable(p) || !java.nio.file.Files.isExecutable(p)) {
            throw new Args.Usage("--records '" + dir + "' is a directory this user cannot write to");
        }
        return dir;
    }
}
