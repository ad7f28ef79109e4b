package javapinlarkbench;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * What a run prints, kept twice: as the text table (stdout and results.txt)
 * and as results.json, which holds the same figures unrounded. The goals are
 * collected on the way and printed together at the end.
 */
final class Report {
    /** The figures of one section, in results.json under its key. */
    final class Section {
        final Map<String, Object> json = new LinkedHashMap<>();

        /** The blank line and the "== title" line that open every section. */
        void heading(String title) {
            out("");
            out("== " + title);
            json.put("title", title);
        }

        /** A figure for results.json only: the text shows it in a line of its own making. */
        void put(String key, Object value) {
            json.put(key, value);
        }

        /** Appends a row to the list key of this section. */
        void row(String key, Map<String, Object> row) {
            list(key).add(row);
        }

        @SuppressWarnings("unchecked")
        List<Object> list(String key) {
            return (List<Object>) json.computeIfAbsent(key, k -> new ArrayList<Object>());
        }

        /** One row per variant; perSecond adds the rate at the minimum (the interrupt table). */
        void table(List<Harness.Stats> stats, boolean perSecond) {
            if (perSecond) {
                outf("%-46s %12s %12s %14s %8s %8s %9s", "variant", "min ns/op", "median ns/op", "M/s (at min)",
                        "reps", "batches", "batch ms");
            } else {
                outf("%-46s %12s %12s %8s %8s %9s", "variant", "min ns/op", "median ns/op", "reps", "batches",
                        "batch ms");
            }
            for (Harness.Stats s : stats) {
                Map<String, Object> row = new LinkedHashMap<>();
                row.put("variant", s.name);
                row.put("minNs", s.minNs);
                row.put("medianNs", s.medianNs);
                if (perSecond) {
                    outf("%-46s %12.1f %12.1f %14.3f %8d %8d %9.1f", s.name, s.minNs, s.medianNs, 1e3 / s.minNs,
                            s.reps, s.batches, s.shortestBatchMs);
                    row.put("millionsPerSecondAtMin", 1e3 / s.minNs);
                } else {
                    outf("%-46s %12.2f %12.2f %8d %8d %9.1f", s.name, s.minNs, s.medianNs, s.reps, s.batches,
                            s.shortestBatchMs);
                }
                row.put("reps", s.reps);
                row.put("batches", s.batches);
                row.put("shortestBatchMs", s.shortestBatchMs);
                row("rows", row);
            }
            out("(batch ms: the shortest timed batch of the row)");
        }
    }

    private final StringBuilder text = new StringBuilder();
    private final List<String> goalLines = new ArrayList<>();
    private final Map<String, Object> json = new LinkedHashMap<>();
    private final Map<String, Object> sections = new LinkedHashMap<>();
    private final List<Object> goals = new ArrayList<>();

    /** Figures of the run itself (machine, JVM), printed by the caller. */
    final Map<String, Object> run = new LinkedHashMap<>();

    Report() {
        json.put("run", run);
        json.put("sections", sections);
        json.put("goals", goals);
    }

    void out(String s) {
        System.out.println(s);
        text.append(s).append('\n');
    }

    void outf(String format, Object... args) {
        out(String.format(Locale.ROOT, format, args));
    }

    /** A new section under key in results.json; it prints nothing yet. */
    Section section(String key) {
        Section s = new Section();
        sections.put(key, s.json);
        return s;
    }

    /** op is "<=" or ">="; met is judged on the unrounded value. */
    void goal(String what, double value, String op, double target, String unit) {
        boolean met = op.equals("<=") ? value <= target : value >= target;
        String status = met ? "met" : "MISSED";
        goalLines.add(String.format(Locale.ROOT, "%-6s %-58s %10.3f %s %s %s", status, what, value, op,
                fmt(target), unit).trim());
        Map<String, Object> g = new LinkedHashMap<>();
        g.put("status", status);
        g.put("goal", what);
        g.put("value", value);
        g.put("op", op);
        g.put("target", target);
        g.put("unit", unit);
        goals.add(g);
    }

    /** A goal this run cannot judge, and why. */
    void skipGoal(String what, String why) {
        goalLines.add("skip   " + what + ": " + why);
        Map<String, Object> g = new LinkedHashMap<>();
        g.put("status", "skip");
        g.put("goal", what);
        g.put("why", why);
        goals.add(g);
    }

    /** A row for results.json: keys and values in turn, in this order. */
    static Map<String, Object> fields(Object... keysAndValues) {
        Map<String, Object> m = new LinkedHashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            m.put((String) keysAndValues[i], keysAndValues[i + 1]);
        }
        return m;
    }

    static String fmt(double d) {
        return d == Math.rint(d) && Math.abs(d) < 1e15 ? String.valueOf((long) d) : String.valueOf(d);
    }

    /** Prints the goals and the sink, then writes results.txt and results.json to dir. */
    void finish(File dir, long sink) throws IOException {
        out("");
        out("== Goals (ratios of minimums within this run)");
        for (String g : goalLines) {
            out(g);
        }
        out("");
        out("sink " + sink);
        json.put("sink", sink);
        Files.write(new File(dir, "results.txt").toPath(), text.toString().getBytes(StandardCharsets.UTF_8));
        StringBuilder j = new StringBuilder();
        JsonWriter.write(j, json, "");
        j.append('\n');
        Files.write(new File(dir, "results.json").toPath(), j.toString().getBytes(StandardCharsets.UTF_8));
    }
}
