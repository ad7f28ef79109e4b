package javapinlark.pins.check;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/**
 * 5 interrupts: another class. A registration from another class takes the
 * interrupts; one from the first takes them back.
 */
final class AnotherClassCheck {
    private AnotherClassCheck() {
    }

    static void run(CheckResults r, Loopback loop) throws InterruptedException {
        Profile p = loop.p;
        int in = loop.in;
        String library = SecondBinding.libraryFile();
        if (library == null) {
            r.skip(Groups.INTERRUPTS, "another class",
                    "where libjavapinlark.so was loaded from is not known (no /proc/self/maps)");
            return;
        }
        SecondBinding second;
        try {
            second = SecondBinding.load(library);
        } catch (SecondBinding.NoPlace e) {
            r.skip(Groups.INTERRUPTS, "another class", e.getMessage());
            return;
        } catch (Exception | LinkageError e) {
            r.fail(Groups.INTERRUPTS, "another class", "a second class could not be set up: " + e);
            return;
        }
        try {
            PinCalls c = loop.prepare(0);
            IrqRecorder first = new IrqRecorder(16);
            IrqRecorder other = new IrqRecorder(16);
            GPIOAccess.setIrqListener(in, first);
            c.setIrq(in, p.both, p.irqSetting);
            try {
                second.register(in, p.both, p.irqSetting, other);
            } catch (ReflectiveOperationException e) {
                r.fail(Groups.INTERRUPTS, "another class", "the second class cannot register: " + e);
                return;
            }
            int code = GPIOAccess.wrapperGetLastResult();
            loop.drive(c, 1);
            boolean moved = other.await(1, Loopback.WAIT_NS);
            int firstGot = first.countAfterQuiet(Loopback.QUIET_NS);
            int otherAtMove = other.count();
            c.setIrq(in, p.both, p.irqSetting);
            loop.drive(c, 0);
            boolean back = first.await(firstGot + 1, Loopback.WAIT_NS);
            int otherGot = other.countAfterQuiet(Loopback.QUIET_NS);
            int otherMore = otherGot - otherAtMove;
            String seen = "after the other class registered: it got " + otherAtMove + " of 1 (first class "
                    + firstGot + "); after the first registered again: it got " + (first.count() - firstGot)
                    + " of 1 (other class " + otherMore + " more)";
            if (!c.ok()) {
                r.fail(Groups.INTERRUPTS, "another class", c.problem());
            } else if (code != p.okCode) {
                r.fail(Groups.INTERRUPTS, "another class", "the other class's wrapperSetIRQ left " + p.describe(code));
            } else {
                r.expect(moved && otherAtMove == 1 && firstGot == 0 && back && otherMore == 0, Groups.INTERRUPTS,
                        "another class", seen);
            }
        } finally {
            second.clear(in);
        }
    }
}
