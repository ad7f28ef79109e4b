package javapinlark.pins.check;

import java.io.PrintStream;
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

    /** Every check, by group, in the order they run: one not run is listed so, whatever stopped the run. */
    static final String[][] CHECKS = {
        {SettingChecks.GROUP, "jvm", "machine", "profile", "native access", "libraries", "pin access"},
        {BindingChecks.GROUP, "GPIOAccess", "GPIOTestSupport"},
        {PinChecks.CODES, "bad pin", "forwarding calls", "good call"},
        {PinChecks.PINS, "direction", "level", "loopback", "pwm"},
        {IrqChecks.GROUP, "edge", "types", "another class", "disabled and reset", "burst"},
        {ForkSupportChecks.GROUP, "shell", "fork", "info", "stop"},
        {ForkSafetyCheck.GROUP, "child"},
    };

    private Check() {
    }

    public static int run(List<String> args, PrintStream out) throws Args.Usage {
        CheckOptions o = CheckOptions.parse(args);
        Outputs.probe(o);
        CheckResults r = new CheckResults(out);
        Findings f = new Findings();
        long bound = boundNs(o);
        out.println("pins check: ends within " + CheckResults.seconds(bound) + ", whatever the library does");
        Watchdog watchdog = Watchdog.start(r, Thread.currentThread(), bound - Watchdog.CLOSING_NS, CHECKS);
        String notRun = "not reported by the checks' JVM";
        try {
            r.running = SettingChecks.GROUP;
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
        int status = Outputs.write(o, r, f, out, r.count(CheckResults.FAIL) == 0 ? 0 : 1);
        watchdog.stop();
        return status;
    }

    /** Groups 2 to 7, in order; each says which of its checks it could not run, and why. */
    private static void groups(CheckOptions o, CheckResults r, Findings f) {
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

    /**
     * All the check may take, its waits added up: the library's calls are
     * quick, every wait has a bound, and the JVMs it starts have theirs.
     */
    static long boundNs(CheckOptions o) {
        return 20_000_000_000L + Watchdog.CLOSING_NS + IrqChecks.BOUND_NS + BurstCheck.boundNs(o.burst)
                + ShellCheck.BOUND_NS + (o.records == null ? 0 : ForkJvm.boundNs(o));
    }
}
