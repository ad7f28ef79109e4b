package javapinlark.pins.check;

import java.io.IOException;
import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

import javapinlark.pins.Args;
import javapinlark.pins.Pins;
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
            + "  --records DIR        where the test-support and fork checks write their files\n"
            + "  --bad-pin N          a pin that cannot exist (default 999)\n"
            + "  --burst N            edges in the interrupt burst (default 1000)\n"
            + "  --child-timeout S    how long a forked child may take before it counts as stuck (default 10)\n"
            + "  --report FILE        the whole run as JSON, for a bug report\n"
            + "  --write-profile FILE what it found out, as a board profile to review and pass with --profile\n"
            + "The vendor's numbers come from the board profile (--profile FILE, --ok-code, --irq-types,\n"
            + "--irq-setting); without one, the simulated board's.";

    /** The command line, parsed before anything is called. */
    static final class Options {
        Integer out;
        Integer loopOut;
        Integer loopIn;
        Integer pwm;
        String records;
        int badPin = 999;
        int burst = 1000;
        long childTimeoutNs = 10_000_000_000L;
        String report;
        String writeProfile;
        Profile profile;

        /** The pin to drive: --out, else the loopback's OUT; null when neither is given. */
        Integer driven() {
            return out != null ? out : loopOut;
        }
    }

    /** What the checks found out, for --write-profile. */
    static final class Findings {
        Integer okSeen;
        String okSeenOn;
        Integer badPinCode;
        boolean irqTypesConfirmed;
        /** IN followed OUT's level: without that, no interrupt can come. */
        boolean loopbackWired;
        final List<String> typesSeen = new ArrayList<>();
    }

    private Check() {
    }

    public static int run(List<String> args, PrintStream out) throws Args.Usage {
        Options o = parse(args);
        CheckResults r = new CheckResults(out);
        Findings f = new Findings();
        if (SettingChecks.run(o, r)) {
            BindingChecks.run(o, r);
            PinChecks.resultCode(o, r, f);
            PinChecks.pins(o, r, f);
            IrqChecks.run(o, r, f);
            SupportChecks.run(o, r);
        }
        out.println(r.summary());
        int status = r.count(CheckResults.FAIL) == 0 ? 0 : 1;
        try {
            if (o.report != null) {
                r.writeReport(o.report);
            }
            if (o.writeProfile != null) {
                writeProfile(o, f);
                out.println("profile written to " + o.writeProfile + ": review it, then pass it with --profile");
            }
        } catch (IOException e) {
            out.println("pins: check: cannot write: " + e);
            status = 1;
        }
        return status;
    }

    static Options parse(List<String> args) throws Args.Usage {
        Options o = new Options();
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
                    o.records = value;
                    break;
                case "--bad-pin":
                    o.badPin = Args.signedNumber(value, "bad pin");
                    break;
                case "--burst":
                    o.burst = Args.number(value, "burst");
                    break;
                case "--child-timeout": {
                    if (!value.matches("[0-9]+(\\.[0-9]+)?") || Double.parseDouble(value) <= 0) {
                        throw new Args.Usage("child timeout '" + value + "' is not a number of seconds");
                    }
                    o.childTimeoutNs = (long) (Double.parseDouble(value) * 1e9);
                    break;
                }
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

    private static void writeProfile(Options o, Findings f) throws IOException {
        Profile p = new Profile();
        Profile given = o.profile;
        p.okCode = f.okSeen != null ? f.okSeen : given.okCode;
        p.rising = given.rising;
        p.falling = given.falling;
        p.both = given.both;
        p.irqSetting = given.irqSetting;
        p.names.putAll(given.names);
        List<String> comments = new ArrayList<>();
        comments.add("Written by pins check " + Pins.version() + " from what it saw; values given were from "
                + given.source + ".");
        comments.add(f.okSeen != null ? "ok-code: seen after a good call (" + f.okSeenOn + ")"
                : "ok-code: as given, not seen (no --out PIN)");
        if (f.badPinCode != null) {
            comments.add("a call on pin " + o.badPin + " (--bad-pin) left " + f.badPinCode
                    + ": add its name as result." + f.badPinCode + "=NAME");
        }
        comments.add(f.irqTypesConfirmed ? "irq types: as given, each confirmed by interrupts on the loopback"
                : "irq types: as given, NOT confirmed (run with --loopback OUT:IN)");
        for (String t : f.typesSeen) {
            comments.add("  " + t);
        }
        p.write(o.writeProfile, comments);
    }
}
