package javapinlark.pins.check;

import java.util.List;

import javapinlark.pins.Args;
import javapinlark.pins.FileKind;
import javapinlark.pins.Profile;

/** The command line, parsed before anything is called. */
final class CheckOptions {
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

    /** The longest --child-timeout: the checks' own bounds are sums of it. */
    static final int MAX_CHILD_TIMEOUT_S = 3600;

    /** The pin to drive: --out, else the loopback's OUT; null when neither is given. */
    Integer driven() {
        return out != null ? out : loopOut;
    }

    /** The command line, refused before anything is called. */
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
        String kind = FileKind.of(p);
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
