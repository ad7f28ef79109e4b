package javapinlark.pins;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;

/**
 * The board vendor's numbers the binding passes through without knowing
 * them: the result code of success, the interrupt types of rising, falling
 * and both edges, setIrq's setting, and names for result codes. The
 * simulated board's values are the defaults; a profile file replaces them,
 * options on the command line replace both.
 */
public final class Profile {
    /** Names the profile file when no --profile is given. */
    static final String ENVIRONMENT = "PINS_PROFILE";

    private static Profile current = new Profile();

    public int okCode = 0;
    public int rising = 1;
    public int falling = 2;
    public int both = 3;
    public int irqSetting = 0;
    /** Where the values came from, for the check's report: "defaults" or the file. */
    public String source = "defaults (the simulated board's)";
    /** The profile file read, null for none. */
    public String file;
    public final Map<Integer, String> names = new TreeMap<>();

    public static Profile current() {
        return current;
    }

    public static void use(Profile p) {
        current = p;
    }

    /**
     * The profile of one command line: the file of --profile, else of the
     * environment variable, else the defaults; then --ok-code, --irq-types
     * and --irq-setting, which are taken out of {@code args}.
     */
    public static Profile take(List<String> args, String environment) throws Args.Usage {
        String file = option(args, "--profile");
        if (file == null && environment != null && !environment.isEmpty()) {
            file = environment;
        }
        Profile p = new Profile();
        if (file != null) {
            p.read(file);
        }
        String ok = option(args, "--ok-code");
        if (ok != null) {
            p.okCode = Args.signedNumber(ok, "ok code");
        }
        String types = option(args, "--irq-types");
        if (types != null) {
            String[] t = types.split(",", -1);
            if (t.length != 3) {
                throw new Args.Usage("irq types '" + types + "' are not RISING,FALLING,BOTH");
            }
            p.rising = Args.signedNumber(t[0], "rising type");
            p.falling = Args.signedNumber(t[1], "falling type");
            p.both = Args.signedNumber(t[2], "both type");
        }
        String setting = option(args, "--irq-setting");
        if (setting != null) {
            p.irqSetting = Args.signedNumber(setting, "irq setting");
        }
        return p;
    }

    /** Removes "--name VALUE" or "--name=VALUE" from args; the last one given wins. */
    static String option(List<String> args, String name) throws Args.Usage {
        String value = null;
        for (int i = 0; i < args.size();) {
            String a = args.get(i);
            if (a.equals(name)) {
                if (i + 1 >= args.size()) {
                    throw new Args.Usage("option " + name + " needs a value");
                }
                value = args.get(i + 1);
                args.subList(i, i + 2).clear();
            } else if (a.startsWith(name + "=")) {
                value = a.substring(name.length() + 1);
                args.remove(i);
            } else {
                i++;
            }
        }
        return value;
    }

    private void read(String file) throws Args.Usage {
        Properties props = new Properties();
        try (InputStream in = new FileInputStream(file)) {
            props.load(in);
        } catch (IOException e) {
            throw new Args.Usage("profile " + file + " cannot be read: " + e.getMessage());
        }
        source = file;
        this.file = file;
        okCode = value(props, file, "ok-code", okCode);
        rising = value(props, file, "irq-rising", rising);
        falling = value(props, file, "irq-falling", falling);
        both = value(props, file, "irq-both", both);
        irqSetting = value(props, file, "irq-setting", irqSetting);
        for (String key : props.stringPropertyNames()) {
            if (key.startsWith("result.")) {
                names.put(number(file, key, key.substring("result.".length())), props.getProperty(key).trim());
            } else if (!key.matches("ok-code|irq-rising|irq-falling|irq-both|irq-setting")) {
                throw new Args.Usage("profile " + file + ": unknown key '" + key + "'");
            }
        }
    }

    private static int value(Properties props, String file, String key, int otherwise) throws Args.Usage {
        String v = props.getProperty(key);
        return v == null ? otherwise : number(file, key, v.trim());
    }

    private static int number(String file, String key, String v) throws Args.Usage {
        try {
            return Integer.parseInt(v);
        } catch (NumberFormatException e) {
            throw new Args.Usage("profile " + file + ": " + key + " '" + v + "' is not a number");
        }
    }

    /** The code's name: the profile's, else the simulated board's when this is one, else null. */
    public String name(int code) {
        String n = names.get(code);
        return n != null ? n : SimControl.resultName(code);
    }

    /** "104 (BAD_ARGUMENT)", or "104" when its name is unknown. */
    public String describe(int code) {
        String n = name(code);
        return n == null ? Integer.toString(code) : code + " (" + n + ")";
    }

    public String typeName(int type) {
        if (type == rising) {
            return "rising";
        }
        if (type == falling) {
            return "falling";
        }
        if (type == both) {
            return "both";
        }
        return type == 0 ? "none" : "type-" + type;
    }

    /** Writes the profile in the form read, with comments for the integrator. */
    public void write(String file, List<String> comments) throws IOException {
        StringBuilder s = new StringBuilder();
        s.append("# Board profile for pins (java -jar javapinlark.jar --profile FILE ..., or ")
                .append(ENVIRONMENT).append("=FILE)\n");
        for (String c : comments) {
            s.append("# ").append(c).append('\n');
        }
        s.append("ok-code=").append(okCode).append('\n');
        s.append("irq-rising=").append(rising).append('\n');
        s.append("irq-falling=").append(falling).append('\n');
        s.append("irq-both=").append(both).append('\n');
        s.append("irq-setting=").append(irqSetting).append('\n');
        for (Map.Entry<Integer, String> e : names.entrySet()) {
            s.append("result.").append(e.getKey()).append('=').append(e.getValue()).append('\n');
        }
        try (Writer w = new OutputStreamWriter(Files.newOutputStream(Paths.get(file)), StandardCharsets.UTF_8)) {
            w.write(s.toString());
        }
    }
}
