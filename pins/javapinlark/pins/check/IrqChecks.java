package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/**
 * 5 interrupts, on the loopback: OUT is driven, IN's interrupts reach Java.
 * "Nothing arrives" is judged after a quiet time; a board that delivers in
 * order shows an unwanted interrupt before the wanted one that follows it.
 */
final class IrqChecks {
    static final String GROUP = "5 interrupts";
    private static final long WAIT_NS = 2_000_000_000L;
    static final long QUIET_NS = 100_000_000L;
    /** The longest the checks before the burst can wait, all their waits added up. */
    static final long BOUND_NS = 12 * WAIT_NS + 12 * QUIET_NS;

    private final CheckOptions o;
    private final CheckResults r;
    private final Findings f;
    private final Profile p;
    private final int out;
    private final int in;
    private int level;

    private IrqChecks(CheckOptions o, CheckResults r, Findings f) {
        this.o = o;
        this.r = r;
        this.f = f;
        this.p = o.profile;
        this.out = o.loopOut;
        this.in = o.loopIn;
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        String[] names = {"edge", "types", "another class", "disabled and reset", "burst"};
        if (o.loopIn == null) {
            for (String n : names) {
                r.skip(GROUP, n, "no --loopback OUT:IN");
            }
            return;
        }
        if (!f.loopbackWired) {
            for (String n : names) {
                r.skip(GROUP, n, "not run: the loopback from pin " + o.loopOut + " to pin " + o.loopIn
                        + " failed (4 pins: loopback)");
            }
            return;
        }
        IrqChecks c = new IrqChecks(o, r, f);
        try {
            if (!c.edge()) {
                f.noInterrupts = GROUP + ": edge";
                for (int i = 1; i < names.length; i++) {
                    r.skip(GROUP, names[i], "not run: no interrupt came (" + f.noInterrupts + ")");
                }
                return;
            }
            c.types();
            c.anotherClass();
            c.disabledAndReset();
            new BurstCheck(o, r, c.prepare(0)).run();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            r.fail(GROUP, "interrupted", "the check was interrupted");
        } finally {
            GPIOAccess.wrappetResetIRQ(c.in);
            GPIOAccess.setIrqListener(c.in, null);
        }
    }

    /** OUT an output at `start`, IN an input, IN's interrupt reset: before each registration. */
    PinChecks.Calls prepare(int start) {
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

    /** False when no interrupt came at all: then nothing after it can be judged. */
    private boolean edge() throws InterruptedException {
        PinChecks.Calls c = prepare(0);
        IrqRecorder rec = new IrqRecorder(16);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.rising, p.irqSetting);
        long written = System.nanoTime();
        drive(c, 1);
        if (!c.ok()) {
            r.fail(GROUP, "edge", c.problem());
            return false;
        }
        if (!rec.await(1, WAIT_NS)) {
            r.fail(GROUP, "edge", "no interrupt on pin " + in + " within 2 s of pin " + out + " going 1");
            return false;
        }
        long caller = Thread.currentThread().getId();
        int type = rec.type(0);
        f.edgeRising = type == p.rising;
        String seen = "pin " + in + " got type " + type + " (" + p.typeName(type) + ") on thread '"
                + rec.threadName(0) + "'";
        List<String> wrong = new ArrayList<>();
        if (rec.thread(0) == caller) {
            wrong.add("the caller's own: the library called the handler inside wrapperSet");
        }
        if (!f.edgeRising) {
            wrong.add("for a rising edge, registered as rising (" + p.rising + ")");
        }
        if (wrong.isEmpty()) {
            r.pass(GROUP, "edge", seen + ", not the caller's, " + micros(rec.time(0) - written) + " after the write");
        } else {
            r.fail(GROUP, "edge", seen + ", " + String.join("; ", wrong));
        }
        return true;
    }

    /** Each configured type: the edges it should report arrive, the others do not. */
    private void types() throws InterruptedException {
        List<String> seen = new ArrayList<>();
        List<String> problems = new ArrayList<>();
        // start level, the writes, the types they should report, in order
        Object[][] cases = {
            {"rising", p.rising, 0, new int[] {1, 0, 1}, Arrays.asList(p.rising, p.rising)},
            {"falling", p.falling, 1, new int[] {0, 1, 0}, Arrays.asList(p.falling, p.falling)},
            {"both", p.both, 0, new int[] {1, 0}, Arrays.asList(p.rising, p.falling)},
        };
        for (Object[] k : cases) {
            String name = (String) k[0];
            int type = (Integer) k[1];
            int[] writes = (int[]) k[3];
            @SuppressWarnings("unchecked")
            List<Integer> wanted = (List<Integer>) k[4];
            int expected = wanted.size();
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
            }
            boolean right = all && got == expected && types.equals(wanted);
            String line = name + " (" + type + "): " + got + " for " + expected + " expected, types " + types
                    + (right ? "" : ", expected " + wanted);
            seen.add(line);
            f.typesSeen.add("registered " + line);
            if (!right) {
                problems.add(line);
            }
        }
        // Confirmed only when every type reported was the one expected, the edge check's too.
        if (problems.isEmpty()) {
            f.irqTypesConfirmed = f.edgeRising;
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
            second = SecondBinding.load(library);
        } catch (SecondBinding.NoPlace e) {
            r.skip(GROUP, "another class", e.getMessage());
            return;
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

    static String micros(long ns) {
        return ns >= 10_000_000 ? String.format("%.1f ms", ns / 1e6) : String.format("%.0f us", ns / 1e3);
    }
}
