package javapinlark.pins.check;

import java.io.IOException;
import java.io.PrintStream;
import java.util.List;

import javapinlark.pins.Args;

/**
 * pins check: what the binding relies on and cannot see from the build
 * machine, checked on the board in one go. It uses only the pins named on
 * its command line and only the GPIOAccess interface, so it runs against any
 * libpinlark. One line per check, PASS, FAIL (what it saw) or SKIP (why),
 * INFO for a fact found, then the count; exit status 0 only when nothing
 * failed. This class runs the groups, in order, under the watchdog; each
 * group is a class of its own, and 6 and 7 run in the forking JVM
 * (ForkChecks, the top of its own stack).
 */
public final class Check {
    public static final String USAGE = "check [--out PIN] [--loopback OUT:IN] [--pwm PIN] [--records DIR] [--bad-pin N]\n"
            + "            [--burst N] [--child-timeout SECONDS] [--report FILE] [--write-profile FILE]";
    public static final String HELP = "checks the binding on this board, one line per check (PASS, FAIL with what it saw,\n"
            + "SKIP with why; INFO for a fact), then the count; exit status 0 only when nothing failed.\n"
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
            + "Both files are tried (one made beside each and removed) before the first call; the profile\n"
            + "is written even when the report cannot be. The pins it touched are put back as it found them.\n"
            + "The vendor's numbers come from the board profile (--profile FILE, --ok-code, --irq-types,\n"
            + "--irq-setting); without one, the simulated board's.";

    private Check() {
    }

    public static int run(List<String> args, PrintStream out) throws Args.Usage {
        CheckOptions o = CheckOptions.parse(args);
        OutputFiles.probe(o);
        CheckResults r = new CheckResults(out);
        Findings f = new Findings();
        long bound = boundNs(o);
        out.println("pins check: ends within " + Text.seconds(bound) + ", whatever the library does");
        Watchdog watchdog = Watchdog.start(r, Thread.currentThread(), bound - Watchdog.CLOSING_NS, Groups.CHECKS);
        watchdog.closeOnSignal();
        String notRun = "not reported by the checks' JVM";
        try {
            r.running = Groups.SETTING;
            if (SettingChecks.run(o, r)) {
                watchdog.board = BoardAsFound.read(o);
                groups(o, r, f);
            } else {
                notRun = "the binding does not load (1 setting: libraries)";
            }
        } finally {
            watchdog.closeRun(notRun);
        }
        out.println(r.summary());
        // Under the watchdog still: the bound printed holds for the files too.
        int status = writeOutputs(o, r, f, out, r.count(CheckResults.FAIL) == 0 ? 0 : 1);
        watchdog.stop();
        return status;
    }

    /** Groups 2 to 7, in order; each says which of its checks it could not run, and why. */
    private static void groups(CheckOptions o, CheckResults r, Findings f) {
        r.running = Groups.BINDING;
        BindingChecks.run(o, r);
        r.running = Groups.CODES;
        ResultCodeChecks.run(o, r, f);
        r.running = Groups.PINS;
        PinChecks.run(o, r, f);
        r.running = Groups.INTERRUPTS;
        IrqChecks.run(o, r, f);
        r.running = Groups.TEST_SUPPORT;
        ShellCheck.run(r);
        ForkJvm.run(o, r, f);
    }

    /**
     * All the check may take, its waits added up: the library's calls are
     * quick, every wait has a bound, and the JVMs it starts have theirs.
     */
    static long boundNs(CheckOptions o) {
        return 20_000_000_000L + Watchdog.CLOSING_NS + IrqChecks.BOUND_NS + BurstCheck.boundNs(o.burst)
                + ShellCheck.BOUND_NS + (o.records == null ? 0 : ForkJvm.boundNs(o));
    }

    /** The profile first, then the report, each whatever became of the other; status 1 when one failed. */
    private static int writeOutputs(CheckOptions o, CheckResults r, Findings f, PrintStream out, int status) {
        if (o.writeProfile != null) {
            try {
                FoundProfile.write(o, f);
                out.println("profile written to " + o.writeProfile + ": review it, then pass it with --profile");
            } catch (IOException e) {
                out.println("pins: check: cannot write the profile " + o.writeProfile + ": " + Args.reason(e));
                status = 1;
            }
        }
        if (o.report != null) {
            try {
                Report.write(r, o.report);
            } catch (IOException e) {
                out.println("pins: check: cannot write the report " + o.report + ": " + Args.reason(e));
                status = 1;
            }
        }
        return status;
    }
}
