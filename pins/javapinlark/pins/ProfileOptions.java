package javapinlark.pins;

import java.util.List;

/**
 * The board profile's options, anywhere on a command line: --profile FILE,
 * --ok-code N, --irq-types R,F,B and --irq-setting N, as "--name VALUE" or
 * "--name=VALUE". Taken out of the command line before anything is read, so
 * that --help works whatever they name.
 */
public final class ProfileOptions {
    String file;
    String okCode;
    String irqTypes;
    String irqSetting;

    private ProfileOptions() {
    }

    /** Removes the options from args; one given twice is refused rather than one of them dropped. */
    public static ProfileOptions take(List<String> args) throws Args.Usage {
        ProfileOptions o = new ProfileOptions();
        o.file = option(args, "--profile");
        o.okCode = option(args, "--ok-code");
        o.irqTypes = option(args, "--irq-types");
        o.irqSetting = option(args, "--irq-setting");
        return o;
    }

    private static String option(List<String> args, String name) throws Args.Usage {
        String value = null;
        for (int i = 0; i < args.size();) {
            String a = args.get(i);
            String v;
            if (a.equals(name)) {
                if (i + 1 >= args.size()) {
                    throw new Args.Usage("option " + name + " needs a value");
                }
                v = args.get(i + 1);
                args.subList(i, i + 2).clear();
            } else if (a.startsWith(name + "=")) {
                v = a.substring(name.length() + 1);
                args.remove(i);
            } else {
                i++;
                continue;
            }
            if (value != null) {
                throw new Args.Usage("option " + name + " given twice ('" + value + "', '" + v + "')");
            }
            value = v;
        }
        return value;
    }
}
