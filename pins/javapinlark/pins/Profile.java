package javapinlark.pins;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * The board vendor's numbers the binding passes through without knowing
 * them: the result code of success, the interrupt types of rising, falling
 * and both edges, setIrq's setting, names for result codes, and the board's
 * pin count. The simulated board's values are the defaults; a profile file
 * replaces them and must give each vendor number (see {@link #NEEDED});
 * options on the command line replace both.
 */
public final class Profile {
    /** Names the profile file when no --profile is given. */
    public static final String ENVIRONMENT = "PINS_PROFILE";
    /** What a profile file must give, unless an option gives it. */
    public static final List<String> NEEDED =
            Arrays.asList("ok-code", "irq-rising", "irq-falling", "irq-both", "irq-setting");
    /** What a profile may hold, for a refused one. */
    public static final String KEYS = "a profile's keys: " + String.join(", ", NEEDED)
            + " (each needed), pins (optional), result.N=NAME (optional, one per code)";
    static final String DEFAULT = "default";
    static final int MAX_PINS = 65536;
    static final int MAX_BYTES = 1 << 20;

    private static Profile current = new Profile();

    public int okCode = 0;
    public int rising = 1;
    public int falling = 2;
    public int both = 3;
    public int irqSetting = 0;
    /** The board's pin count: the pins info lists when none are named. */
    public int pins = 32;
    /** The profile file read, null for none. */
    public String file;
    public final Map<Integer, String> names = new TreeMap<>();
    /** By key (ok-code, irq-rising, ..., pins): "file", "option --NAME" or "default". */
    private final Map<String, String> from = new HashMap<>();
    /** By key: where it was set, for messages ("profile F line 3", "option --irq-types"). */
    private final Map<String, String> where = new HashMap<>();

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
        return load(ProfileOptions.take(args), environment);
    }

    /** Reads and judges what {@link ProfileOptions#take} found: every fault is a usage error. */
    public static Profile load(ProfileOptions given, String environment) throws Args.Usage {
        String file = given.file;
        if (file == null && environment != null && !environment.isEmpty()) {
            file = environment;
        }
        Profile p = new Profile();
        if (file != null) {
            p.read(file);
        }
        if (given.okCode != null) {
            p.set("ok-code", Args.signedNumber(given.okCode, "ok code"), "option --ok-code", "option --ok-code");
        }
        if (given.irqTypes != null) {
            String[] t = given.irqTypes.split(",", -1);
            if (t.length != 3) {
                throw new Args.Usage("irq types '" + given.irqTypes + "' are not RISING,FALLING,BOTH");
            }
            String o = "option --irq-types";
            p.set("irq-rising", Args.signedNumber(t[0], "rising type"), o, o);
            p.set("irq-falling", Args.signedNumber(t[1], "falling type"), o, o);
            p.set("irq-both", Args.signedNumber(t[2], "both type"), o, o);
        }
        if (given.irqSetting != null) {
            p.set("irq-setting", Args.signedNumber(given.irqSetting, "irq setting"), "option --irq-setting",
                    "option --irq-setting");
        }
        if (file != null) {
            StringBuilder missing = new StringBuilder();
            for (String key : NEEDED) {
                if (!p.from.containsKey(key)) {
                    missing.append(missing.length() == 0 ? "" : ", ").append(key);
                }
            }
            if (missing.length() > 0) {
                throw new Args.Usage("profile " + file + ": missing " + missing + " (a profile gives each of "
                        + String.join(", ", NEEDED) + ")");
            }
        }
        p.distinctTypes();
        return p;
    }

    private void read(String file) throws Args.Usage {
        String kind;
        try {
            kind = FileKind.notAFile(Paths.get(file));
        } catch (RuntimeException e) {
            throw new Args.Usage("profile " + file + " cannot be read: " + Args.reason(e));
        }
        if (kind != null) {
            // Opening a FIFO would wait for a writer that may never come.
            throw new Args.Usage("profile " + file + " is " + kind + ", not a file: no profile");
        }
        byte[] bytes;
        try (InputStream in = Files.newInputStream(Paths.get(file))) {
            // Bounded: a path to a device or a log by mistake is refused, not read until memory runs out.
            bytes = new byte[MAX_BYTES + 1];
            int n = 0;
            for (int r; n < bytes.length && (r = in.read(bytes, n, bytes.length - n)) > 0;) {
                n += r;
            }
            if (n > MAX_BYTES) {
                throw new Args.Usage("profile " + file + " is larger than " + MAX_BYTES + " bytes: no profile");
            }
            bytes = Arrays.copyOf(bytes, n);
        } catch (IOException | RuntimeException e) {
            throw new Args.Usage("profile " + file + " cannot be read: " + Args.reason(e));
        }
        List<ProfileFile.Entry> entries;
        try {
            entries = ProfileFile.parse(bytes);
        } catch (ProfileFile.Refused e) {
            throw new Args.Usage("profile " + file + " " + e.getMessage());
        }
        this.file = file;
        Map<String, Integer> seen = new HashMap<>();
        for (ProfileFile.Entry e : entries) {
            String at = "profile " + file + " line " + e.line;
            String key = e.key;
            if (key.startsWith("result.")) {
                key = "result." + number(at, key, key.substring("result.".length()), Integer.MIN_VALUE, Integer.MAX_VALUE);
            } else if (!NEEDED.contains(key) && !key.equals("pins")) {
                throw new Args.Usage(at + ": unknown key '" + key + "'");
            }
            Integer first = seen.put(key, e.line);
            if (first != null) {
                throw new Args.Usage(at + ": " + key + " given again (first on line " + first + ")");
            }
            if (key.startsWith("result.")) {
                if (e.value.isEmpty()) {
                    throw new Args.Usage(at + ": " + key + " has no name");
                }
                names.put(Integer.parseInt(key.substring("result.".length())), e.value);
            } else {
                boolean count = key.equals("pins");
                set(key, number(at, key, e.value, count ? 1 : Integer.MIN_VALUE, count ? MAX_PINS : Integer.MAX_VALUE),
                        "file", at);
            }
        }
    }

    /** The value's number; refused when it is none, or out of min to max. */
    private static int number(String at, String key, String v, int min, int max) throws Args.Usage {
        if (!Args.isInteger(v)) {
            throw new Args.Usage(at + ": " + key + " '" + v + "' is not a number");
        }
        long n;
        try {
            n = Long.parseLong(v);
        } catch (NumberFormatException e) {
            n = v.startsWith("-") ? Long.MIN_VALUE : Long.MAX_VALUE;
        }
        if (n < min || n > max) {
            throw new Args.Usage(at + ": " + key + " '" + v + "' is out of range (" + min + " to " + max + ")");
        }
        return (int) n;
    }

    private void set(String key, int value, String origin, String at) {
        switch (key) {
            case "ok-code":
                okCode = value;
                break;
            case "irq-rising":
                rising = value;
                break;
            case "irq-falling":
                falling = value;
                break;
            case "irq-both":
                both = value;
                break;
            case "irq-setting":
                irqSetting = value;
                break;
            default:
                pins = value;
        }
        from.put(key, origin);
        where.put(key, at);
    }

    /** Rising, falling and both must differ: an interrupt's type is judged by them. */
    private void distinctTypes() throws Args.Usage {
        String[] keys = {"irq-rising", "irq-falling", "irq-both"};
        int[] values = {rising, falling, both};
        for (int i = 0; i < 3; i++) {
            for (int j = i + 1; j < 3; j++) {
                if (values[i] == values[j]) {
                    throw new Args.Usage("irq types: " + keys[i] + " and " + keys[j] + " are both " + values[i]
                            + " (" + whereOf(keys[i]) + "; " + whereOf(keys[j]) + "): each edge needs a type of its own");
                }
            }
        }
    }

    private String whereOf(String key) {
        String at = where.get(key);
        return at == null ? "the default" : at;
    }

    /** "file", "option --ok-code" or "default". */
    public String from(String key) {
        String f = from.get(key);
        return f == null ? DEFAULT : f;
    }

    /** The check's line: each value and where it came from. */
    public String summary() {
        return "from " + (file == null ? "no file (the defaults are the simulated board's)" : file)
                + ": success " + okCode + " (" + from("ok-code") + "), irq types " + rising + "," + falling + ","
                + both + " (" + typesFrom() + "), setting " + irqSetting + " (" + from("irq-setting") + "), pins "
                + pins + " (" + from("pins") + ")";
    }

    private String typesFrom() {
        String r = from("irq-rising");
        return r.equals(from("irq-falling")) && r.equals(from("irq-both")) ? r
                : from("irq-rising") + ", " + from("irq-falling") + ", " + from("irq-both");
    }

    /** The values and their origins, for the check's report. */
    public Map<String, Object> facts() {
        Map<String, Object> f = new LinkedHashMap<>();
        f.put("file", file);
        Object[][] values = {
            {"ok-code", okCode}, {"irq-rising", rising}, {"irq-falling", falling}, {"irq-both", both},
            {"irq-setting", irqSetting}, {"pins", pins},
        };
        for (Object[] v : values) {
            Map<String, Object> one = new LinkedHashMap<>();
            one.put("value", v[1]);
            one.put("from", from((String) v[0]));
            f.put((String) v[0], one);
        }
        return f;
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

    /** Writes the profile as a file that {@link #load} reads back as it is, with comments for the integrator. */
}
