package javapinlark.pins.check;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import javapinlark.pins.Version;

/** The check's lines as they come, printed at once so that a hang shows where; the count; the JSON report. */
final class CheckResults {
    static final String PASS = "PASS";
    static final String FAIL = "FAIL";
    static final String SKIP = "SKIP";
    /** What was found, compared with nothing: shown, not counted. */
    static final String INFO = "INFO";

    static final class Line {
        final String status;
        final String group;
        final String name;
        final String detail;

        Line(String status, String group, String name, String detail) {
            this.status = status;
            this.group = group;
            this.name = name;
            this.detail = detail;
        }
    }

    private final PrintStream out;
    /** Lines for another check process to relay: tab-separated, no padding. */
    private final boolean relayed;
    final List<Line> lines = new ArrayList<>();
    /** What the report keeps beside the lines: the board as seen, the burst's figures. */
    final Map<String, Object> facts = new LinkedHashMap<>();

    CheckResults(PrintStream out) {
        this(out, false);
    }

    CheckResults(PrintStream out, boolean relayed) {
        this.out = out;
        this.relayed = relayed;
    }

    /** Takes a line that a check process printed for relaying; false for any other line. */
    boolean relay(String line) {
        String[] f = line.split("\t", -1);
        if (f.length != 4 || !f[0].matches(PASS + "|" + FAIL + "|" + SKIP + "|" + INFO)) {
            return false;
        }
        add(f[0], f[1], f[2], f[3]);
        return true;
    }

    void pass(String group, String name, String detail) {
        add(PASS, group, name, detail);
    }

    void fail(String group, String name, String detail) {
        add(FAIL, group, name, detail);
    }

    void skip(String group, String name, String why) {
        add(SKIP, group, name, why);
    }

    /** A SKIP "not run: why" for each of the checks (by group, as Check lists them) that has no line yet. */
    synchronized void notRun(String[][] checks, String why) {
        for (String[] group : checks) {
            for (int i = 1; i < group.length; i++) {
                if (!has(group[0], group[i])) {
                    skip(group[0], group[i], "not run: " + why);
                }
            }
        }
    }

    private boolean has(String group, String name) {
        for (Line l : lines) {
            if (l.group.equals(group) && l.name.equals(name)) {
                return true;
            }
        }
        return false;
    }

    /** A fact of the board, not a check: no comparison, so neither a pass nor a failure. */
    void info(String group, String name, String found) {
        add(INFO, group, name, found);
    }

    /** PASS when ok, else FAIL, with the same detail: what was seen. */
    void expect(boolean ok, String group, String name, String detail) {
        add(ok ? PASS : FAIL, group, name, detail);
    }

    /** The group whose checks run now, for a line about a check that does not end. */
    volatile String running;

    synchronized void println(String line) {
        out.println(line);
        out.flush();
    }

    private synchronized void add(String status, String group, String name, String detail) {
        Line l = new Line(status, group, name, detail);
        lines.add(l);
        if (relayed) {
            out.println(status + "\t" + group + "\t" + name + "\t" + detail.replaceAll("[\t\n]", " "));
        } else {
            out.printf("%s  %-32s %s%n", status, group + ": " + name, detail);
        }
        out.flush();
    }

    synchronized int count(String status) {
        int n = 0;
        for (Line l : lines) {
            if (l.status.equals(status)) {
                n++;
            }
        }
        return n;
    }

    /** The closing line: "checks: 21 passed, 1 failed (5 interrupts), 4 skipped". */
    synchronized String summary() {
        List<String> failed = new ArrayList<>();
        for (Line l : lines) {
            if (l.status.equals(FAIL) && !failed.contains(l.group)) {
                failed.add(l.group);
            }
        }
        return "checks: " + count(PASS) + " passed, " + count(FAIL) + " failed"
                + (failed.isEmpty() ? "" : " (" + String.join(", ", failed) + ")") + ", " + count(SKIP) + " skipped";
    }

    void writeReport(String file) throws IOException {
        StringBuilder s = new StringBuilder();
        s.append("{\n  \"tool\": ").append(json("pins check")).append(",\n  \"version\": ").append(json(Version.of()));
        s.append(",\n  \"summary\": ").append(json(summary()));
        s.append(",\n  \"passed\": ").append(count(PASS)).append(", \"failed\": ").append(count(FAIL))
                .append(", \"skipped\": ").append(count(SKIP));
        s.append(",\n  \"facts\": {");
        String sep = "\n";
        for (Map.Entry<String, Object> e : facts.entrySet()) {
            s.append(sep).append("    ").append(json(e.getKey())).append(": ").append(value(e.getValue()));
            sep = ",\n";
        }
        s.append("\n  },\n  \"checks\": [");
        sep = "\n";
        for (Line l : lines) {
            s.append(sep).append("    {\"status\": ").append(json(l.status)).append(", \"group\": ").append(json(l.group))
                    .append(", \"check\": ").append(json(l.name)).append(", \"detail\": ").append(json(l.detail))
                    .append('}');
            sep = ",\n";
        }
        s.append("\n  ]\n}\n");
        Outputs.replace(file, s.toString().getBytes(StandardCharsets.UTF_8));
    }

    /** JSON of its type: null, a number, a boolean, an object of a map; anything else as a string. */
    private static String value(Object v) {
        if (v == null || (v instanceof Double || v instanceof Float) && !Double.isFinite(((Number) v).doubleValue())) {
            return "null";
        }
        if (v instanceof Number || v instanceof Boolean) {
            return v.toString();
        }
        if (v instanceof Map) {
            StringBuilder s = new StringBuilder("{");
            String sep = "";
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                s.append(sep).append(json(String.valueOf(e.getKey()))).append(": ").append(value(e.getValue()));
                sep = ", ";
            }
            return s.append('}').toString();
        }
        return json(String.valueOf(v));
    }

    /** "10.0 s". */
    static String seconds(long ns) {
        return String.format("%.1f s", ns / 1e9);
    }

    static String json(String text) {
        StringBuilder s = new StringBuilder("\"");
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') {
                s.append('\\').append(c);
            } else if (c < 0x20) {
                s.append(String.format("\\u%04x", (int) c));
            } else {
                s.append(c);
            }
        }
        return s.append('"').toString();
    }
}
