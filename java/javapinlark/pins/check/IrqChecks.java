package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;

import javapinlark.GPIOAccess;
import javapinlark.pins.Calls;
import javapinlark.pins.Profile;

/**
 * 5 interrupts, on the loopback: OUT is driven, IN's interrupts reach Java.
 * "Nothing arrives" is judged after a quiet time; a board that delivers in
 * order shows an unwanted interrupt before the wanted one that follows it.
 */
final class IrqChecks {
    static final String GROUP = "5 interrupts";
    private static final long WAIT_NS = 2_000_000_000L;
    private static final long QUIET_NS = 100_000_000L;
    /** How long one edge of the burst may take before it counts as lost. */
    private static final long BURST_EDGE_NS = 250_000_000L;
    /** The burst gives up after so many lost edges in a row. */
    private static final int BURST_GIVE_UP = 20;

    private final Check.Options o;
    private final CheckResults r;
    private final Check.Findings f;
    private final Profile p;
    private final int out;
    private final int in;
    private int level;

    private IrqChecks(Check.Options o, CheckResults r, Check.Findings f) {
        this.o = o;
        this.r = r;
        this.f = f;
        this.p = o.profile;
        this.out = o.loopOut;
        this.in = o.loopIn;
    }

    static void run(Check.Options o, CheckResults r, Check.Findings f) {
        String[] names = {"edge", "types", "another class", "disabled and reset", "burst"};
        if (o.loopIn == null) {
            for (String n : names) {
                r.skip(GROUP, n, "no --loopback OUT:IN");
            }
            return;
        }
        if (!f.loopbackWired) {
            for (String n : names) {
                r.fail(GROUP, n, "not run: the loopback from pin " + o.loopOut + " to pin " + o.loopIn
                        + " failed (4 pins: loopback)");
            }
            return;
        }
        IrqChecks c = new IrqChecks(o, r, f);
        try {
            c.edge();
            c.types();
            c.anotherClass();
            c.disabledAndReset();
            c.burst();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            r.fail(GROUP, "interrupted", "the check was interrupted");
        } finally {
            GPIOAccess.wrappetResetIRQ(c.in);
            GPIOAccess.setIrqListener(c.in, null);
        }
    }

    /** OUT an output at `start`, IN an input, IN's interrupt reset: before each registration. */
    private PinChecks.Calls prepare(int start) {
        PinChecks.Calls c = new PinChecks.Calls(p);
        GPIOAccess.wrappetResetIRQ(in);
        c.setDirection(out, GPIOAccess.OUTPUT);
        c.setDirection(in, GPIOAccess.INPUT);
        c.set(out, start);
        level = start;
        return c;
    }

    private void drive(PinChecks.Calls c, int value) {
        c.set(out, value);
        level = value;
    }

    private void edge() throws InterruptedException {
        PinChecks.Calls c = prepare(0);
        IrqRecorder rec = new IrqRecorder(16);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.rising, p.irqSetting);
        long written = System.nanoTime();
        drive(c, 1);
        if (!c.ok()) {
            r.fail(GROUP, "edge", c.problem());
            return;
        }
        if (!rec.await(1, WAIT_NS)) {
            r.fail(GROUP, "edge", "no interrupt on pin " + in + " within 2 s of pin " + out + " going 1");
            return;
        }
        long caller = Thread.currentThread().getId();
        String seen = "pin " + in + " got type " + rec.type(0) + " (" + p.typeName(rec.type(0)) + ") on thread '"
                + rec.threadName(0) + "'";
        if (rec.thread(0) == caller) {
            r.fail(GROUP, "edge", seen + ", the caller's own: the library called the handler inside wrapperSet");
        } else {
            r.pass(GROUP, "edge", seen + ", not the caller's, " + micros(rec.time(0) - written) + " after the write");
        }
    }

    /** Each configured type: the edges it should report arrive, the others do not. */
    private void types() throws InterruptedException {
        List<String> seen = new ArrayList<>();
        List<String> problems = new ArrayList<>();
        TreeSet<Integer> delivered = new TreeSet<>();
        // start level, the writes, how many of them should be reported
        Object[][] cases = {
            {"rising", p.rising, 0, new int[] {1, 0, 1}, 2},
            {"falling", p.falling, 1, new int[] {0, 1, 0}, 2},
            {"both", p.both, 0, new int[] {1, 0}, 2},
        };
        for (Object[] k : cases) {
            String name = (String) k[0];
            int type = (Integer) k[1];
            int[] writes = (int[]) k[3];
            int expected = (Integer) k[4];
            PinChecks.Calls c = prepare((Integer) k[2]);
            IrqRecorder rec = new IrqRecorder(16);
            GPIOAccess.setIrqListener(in, rec);
            c.setIrq(in, type, p.irqSetting);
            for (int w : writes) {
                drive(c, w);
            }
            if (!c.ok()) {
                problems.add(name + ": " + c.problem());
                continue;
            }
            boolean all = rec.await(expected, WAIT_NS);
            int got = rec.countAfterQuiet(QUIET_NS);
            List<Integer> types = new ArrayList<>();
            for (int i = 0; i < Math.min(got, 16); i++) {
                types.add(rec.type(i));
                delivered.add(rec.type(i));
            }
            String line = name + " (" + type + "): " + got + " for " + expected + " expected, types " + types;
            seen.add(line);
            f.typesSeen.add("registered " + line);
            if (!all || got != expected) {
                problems.add(line);
            }
        }
        if (problems.isEmpty()) {
            f.irqTypesConfirmed = true;
            r.pass(GROUP, "types", String.join("; ", seen));
        } else {
            r.fail(GROUP, "types", String.join("; ", problems));
        }
    }

    /** A registration from another class takes the interrupts; one from the first takes them back. */
    private void anotherClass() throws InterruptedException {
        String library = SecondBinding.libraryFile();
        if (library == null) {
            r.skip(GROUP, "another class", "where libjavapinlark.so was loaded from is not known (no /proc/self/maps)");
            return;
        }
        SecondBinding second;
        try {
            second = SecondBinding.load(library, o.records);
        } catch (Exception | LinkageError e) {
            r.fail(GROUP, "another class", "a second class could not be set up: " + e);
            return;
        }
        try {
            PinChecks.Calls c = prepare(0);
            IrqRecorder first = new IrqRecorder(16);
            IrqRecorder other = new IrqRecorder(16);
            GPIOAccess.setIrqListener(in, first);
            c.setIrq(in, p.both, p.irqSetting);
            try {
                second.register(in, p.both, p.irqSetting, other);
            } catch (ReflectiveOperationException e) {
                r.fail(GROUP, "another class", "the second class cannot register: " + e);
                return;
            }
            int code = GPIOAccess.wrapperGetLastResult();
            drive(c, 1);
            boolean moved = other.await(1, WAIT_NS);
            int firstGot = first.countAfterQuiet(QUIET_NS);
            int otherAtMove = other.count();
            c.setIrq(in, p.both, p.irqSetting);
            drive(c, 0);
            boolean back = first.await(firstGot + 1, WAIT_NS);
            int otherGot = other.countAfterQuiet(QUIET_NS);
            int otherMore = otherGot - otherAtMove;
            String seen = "after the other class registered: it got " + otherAtMove + " of 1 (first class "
                    + firstGot + "); after the first registered again: it got " + (first.count() - firstGot)
                    + " of 1 (other class " + otherMore + " more)";
            if (!c.ok()) {
                r.fail(GROUP, "another class", c.problem());
            } else if (code != p.okCode) {
                r.fail(GROUP, "another class", "the other class's wrapperSetIRQ left " + p.describe(code));
            } else {
                r.expect(moved && otherAtMove == 1 && firstGot == 0 && back && otherMore == 0, GROUP, "another class", seen);
            }
        } finally {
            second.clear(in);
        }
    }

    private void disabledAndReset() throws InterruptedException {
        PinChecks.Calls c = prepare(0);
        IrqRecorder rec = new IrqRecorder(16);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.both, p.irqSetting);
        c.enableIrq(in, false);
        boolean offAfterDisable = !GPIOAccess.wrapperIRQEnabled(in);
        drive(c, 1);
        int whileDisabled = rec.countAfterQuiet(QUIET_NS);
        c.enableIrq(in, true);
        drive(c, 0);
        boolean enabledAgain = rec.await(whileDisabled + 1, WAIT_NS);
        int afterEnable = rec.countAfterQuiet(QUIET_NS);
        c.resetIrq(in);
        boolean offAfterReset = !GPIOAccess.wrapperIRQEnabled(in);
        drive(c, 1);
        int afterReset = rec.countAfterQuiet(QUIET_NS);
        String seen = "disabled: " + whileDisabled + " arrived, enabled again: " + (afterEnable - whileDisabled)
                + " of 1, reset: " + (afterReset - afterEnable) + " arrived; enabled read "
                + (offAfterDisable ? "no" : "yes") + " after disable, " + (offAfterReset ? "no" : "yes")
                + " after reset";
        if (!c.ok()) {
            r.fail(GROUP, "disabled and reset", c.problem());
        } else {
            r.expect(whileDisabled == 0 && enabledAgain && afterEnable == 1 && afterReset == 1 && offAfterDisable
                    && offAfterReset, GROUP, "disabled and reset", seen);
        }
    }

    /** Edges one after the other, each written once the one before arrived or was given up. */
    private void burst() throws InterruptedException {
        int n = o.burst;
        if (n == 0) {
            r.skip(GROUP, "burst", "--burst 0");
            return;
        }
        PinChecks.Calls c = prepare(0);
        IrqRecorder rec = new IrqRecorder(n);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.both, p.irqSetting);
        long[] latencies = new long[n];
        int measured = 0;
        int inRow = 0;
        int written = 0;
        long start = System.nanoTime();
        for (int i = 0; i < n && inRow < BURST_GIVE_UP && c.ok(); i++) {
            int before = rec.count();
            long t = System.nanoTime();
            drive(c, level ^ 1);
            written++;
            if (rec.await(before + 1, BURST_EDGE_NS) && before < n) {
                latencies[measured++] = rec.time(before) - t;
                inRow = 0;
            } else {
                inRow++;
            }
        }
        long tookNs = System.nanoTime() - start;
        int got = rec.countAfterQuiet(QUIET_NS);
        int lost = Math.max(0, written - got);
        if (!c.ok()) {
            r.fail(GROUP, "burst", c.problem());
            return;
        }
        long[] l = Arrays.copyOf(latencies, measured);
        Arrays.sort(l);
        String figures = measured == 0 ? "no latency measured"
                : "write to listener p50 " + micros(percentile(l, 50)) + ", p99 " + micros(percentile(l, 99))
                        + ", max " + micros(l[l.length - 1]);
        r.facts.put("burstEdges", written);
        r.facts.put("burstLost", lost);
        if (measured > 0) {
            r.facts.put("burstP50Ns", percentile(l, 50));
            r.facts.put("burstP99Ns", percentile(l, 99));
            r.facts.put("burstMaxNs", l[l.length - 1]);
        }
        r.facts.put("burstSeconds", tookNs / 1e9);
        String seen = written + " edges in " + String.format("%.2f", tookNs / 1e9) + " s, " + lost + " lost"
                + (written < n ? " (gave up after " + BURST_GIVE_UP + " lost in a row)" : "") + "; " + figures;
        r.expect(lost == 0 && written == n, GROUP, "burst", seen);
    }

    static long percentile(long[] sorted, int pct) {
        int i = (int) Math.ceil(pct / 100.0 * sorted.length) - 1;
        return sorted[Math.max(0, Math.min(sorted.length - 1, i))];
    }

    static String micros(long ns) {
        return ns >= 10_000_000 ? String.format("%.1f ms", ns / 1e6) : String.format("%.0f us", ns / 1e3);
    }
}
