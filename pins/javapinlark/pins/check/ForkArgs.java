package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import javapinlark.pins.Args;
import javapinlark.pins.Profile;

/**
 * What the check hands the forking JVM: its main class, its command line
 * (the check's own options, the profile's numbers as found) and its bound,
 * known to both sides.
 */
final class ForkArgs {
    /** The forking JVM's program, named: nothing of the check's side reaches into it. */
    static final String MAIN = "javapinlark.pins.check.ForkChecks";
    /** The option that says which failed check 7 fork safety relies on. */
    static final String NOT_RUN = "--fork-safety-not-run";
    /** The longest 7 fork safety waits for the parent's interrupts and the rehearsal's. */
    static final long SETUP_BOUND_NS = 5_000_000_000L;

    private ForkArgs() {
    }

    /** All the forking JVM's checks may take, from its start. */
    static long boundNs(CheckOptions o) {
        return 3 * o.childTimeoutNs + 4 * Children.STOP_BOUND_NS + SETUP_BOUND_NS + 10_000_000_000L;
    }

    /** notRun: the failed check that 7 fork safety relies on, or null. */
    static List<String> of(CheckOptions o, String notRun) {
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
        if (notRun != null) {
            args.addAll(Arrays.asList(NOT_RUN, notRun));
        }
        return args;
    }
}
