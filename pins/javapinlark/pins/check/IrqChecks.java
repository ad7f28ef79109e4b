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
    /** The longest the checks before the burst can wait, all their waits added up. */
    static final long BOUND_NS = 12 * Loopback.WAIT_NS + 12 * Loopback.QUIET_NS;

    private final CheckOptions o;
    private final CheckResults r;
    private final Findings f;
    private final Profile p;
    private final int out;
    private final int in;
    private final Loopback loop;

    private IrqChecks(CheckOptions o, CheckResults r, Findings f) {
        this.o = o;
        this.r = r;
        this.f = f;
        this.p = o.profile;
        this.out = o.loopOut;
        this.in = o.loopIn;
        this.loop = new Loopback(o);
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        String[] names = {"edge", "types", "another class", "disabled and reset", "burst"};
        if (o.loopIn == null) {
            for (String n : names) {
                r.skip(Groups.INTERRUPTS, n, "no --loopback OUT:IN");
            }
            return;
        }
        if (!f.loopbackWired) {
            for (String n : names) {
                r.skip(Groups.INTERRUPTS, n, "not run: the loopback from pin " + o.loopOut + " to pin " + o.loopIn
                        + " failed (4 pins: loopback)");
            }
            return;
        }
        IrqChecks c = new IrqChecks(o, r, f);
        try {
            if (!c.edge()) {
                f.noInterrupts = Groups.INTERRUPTS + ": edge";
                for (int i = 1; i < names.length; i++) {
                    r.skip(Groups.INTERRUPTS, names[i], "not run: no interrupt came (" + f.noInterrupts + ")");
                }
                return;
            }
            c.types();
            AnotherClassCheck.run(r, c.loop);
            c.disabledAndReset();
            new BurstCheck(o, r, c.loop.prepare(0)).run();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            r.fail(Groups.INTERRUPTS, "interrupted", "the check was interrupted");
        } finally {
            GPIOAccess.wrappetResetIRQ(c.in);
            GPIOAccess.setIrqListener(c.in, null);
        }
    }

    /** False when no interrupt came at all: then nothing after it can be judged. */
    private boolean edge() throws InterruptedException {
        PinCalls c = loop.prepare(0);
        IrqRecorder rec = new IrqRecorder(16);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.rising, p.irqSetting);
        long written = System.nanoTime();
        loop.drive(c, 1);
        if (!c.ok()) {
            r.fail(Groups.INTERRUPTS, "edge", c.problem());
            return false;
        }
        if (!rec.await(1, Loopback.WAIT_NS)) {
            r.fail(Groups.INTERRUPTS, "edge", "no interrupt on pin " + in + " within 2 s of pin " + out + " going 1");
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
            r.pass(Groups.INTERRUPTS, "edge", seen + ", not the caller's, " + Text.micros(rec.time(0) - written)
                    + " after the write");
        } else {
            r.fail(Groups.INTERRUPTS, "edge", seen + ", " + String.join("; ", wrong));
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
            PinCalls c = loop.prepare((Integer) k[2]);
            IrqRecorder rec = new IrqRecorder(16);
            GPIOAccess.setIrqListener(in, rec);
            c.setIrq(in, type, p.irqSetting);
            for (int w : writes) {
                loop.drive(c, w);
            }
            if (!c.ok()) {
                problems.add(name + ": " + c.problem());
                continue;
            }
            boolean all = rec.await(expected, Loopback.WAIT_NS);
            int got = rec.countAfterQuiet(Loopback.QUIET_NS);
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
            r.pass(Groups.INTERRUPTS, "types", String.join("; ", seen));
        } else {
            r.fail(Groups.INTERRUPTS, "types", String.join("; ", problems));
        }
    }

    private void disabledAndReset() throws InterruptedException {
        PinCalls c = loop.prepare(0);
        IrqRecorder rec = new IrqRecorder(16);
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.both, p.irqSetting);
        c.enableIrq(in, false);
        boolean offAfterDisable = !GPIOAccess.wrapperIRQEnabled(in);
        loop.drive(c, 1);
        int whileDisabled = rec.countAfterQuiet(Loopback.QUIET_NS);
        c.enableIrq(in, true);
        loop.drive(c, 0);
        boolean enabledAgain = rec.await(whileDisabled + 1, Loopback.WAIT_NS);
        int afterEnable = rec.countAfterQuiet(Loopback.QUIET_NS);
        c.resetIrq(in);
        boolean offAfterReset = !GPIOAccess.wrapperIRQEnabled(in);
        loop.drive(c, 1);
        int afterReset = rec.countAfterQuiet(Loopback.QUIET_NS);
        String seen = "disabled: " + whileDisabled + " arrived, enabled again: " + (afterEnable - whileDisabled)
                + " of 1, reset: " + (afterReset - afterEnable) + " arrived; enabled read "
                + (offAfterDisable ? "no" : "yes") + " after disable, " + (offAfterReset ? "no" : "yes")
                + " after reset";
        if (!c.ok()) {
            r.fail(Groups.INTERRUPTS, "disabled and reset", c.problem());
        } else {
            r.expect(whileDisabled == 0 && enabledAgain && afterEnable == 1 && afterReset == 1 && offAfterDisable
                    && offAfterReset, Groups.INTERRUPTS, "disabled and reset", seen);
        }
    }
}
