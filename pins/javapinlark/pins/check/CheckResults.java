package javapinlark.pins.check;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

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
}
