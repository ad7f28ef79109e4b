package javapinlark.pins.check;


import javapinlark.GPIOAccess;

/** 4 pins: directions, levels, the loopback, PWM. */
final class PinChecks {

    private PinChecks() {
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        Integer out = o.driven();
        if (out == null) {
            r.skip(Groups.PINS, "direction", "no --out PIN or --loopback OUT:IN");
            r.skip(Groups.PINS, "level", "no --out PIN or --loopback OUT:IN");
        } else {
            PinCalls c = new PinCalls(o.profile);
            c.setDirection(out, GPIOAccess.OUTPUT);
            boolean asOutput = c.getDirection(out);
            c.setDirection(out, GPIOAccess.INPUT);
            boolean asInput = c.getDirection(out);
            c.setDirection(out, GPIOAccess.OUTPUT);
            r.expect(c.ok() && asOutput && !asInput, Groups.PINS, "direction", c.ok()
                    ? "pin " + out + " read back " + (asOutput ? "out" : "in") + " after out, "
                            + (asInput ? "out" : "in") + " after in"
                    : c.problem() + unusable(out));

            c = new PinCalls(o.profile);
            c.set(out, 1);
            int high = c.get(out);
            c.set(out, 0);
            int low = c.get(out);
            r.expect(c.ok() && high == 1 && low == 0, Groups.PINS, "level",
                    c.ok() ? "pin " + out + " read back " + high + " after 1, " + low + " after 0"
                            : c.problem() + unusable(out));
        }
        if (o.loopIn == null) {
            r.skip(Groups.PINS, "loopback", "no --loopback OUT:IN");
        } else {
            PinCalls c = new PinCalls(o.profile);
            c.setDirection(o.loopOut, GPIOAccess.OUTPUT);
            c.setDirection(o.loopIn, GPIOAccess.INPUT);
            c.set(o.loopOut, 1);
            int high = c.get(o.loopIn);
            c.set(o.loopOut, 0);
            int low = c.get(o.loopIn);
            boolean wired = high == 1 && low == 0;
            f.loopbackWired = c.ok() && wired;
            f.loopbackCheck = Groups.PINS + ": loopback";
            String notUsable = unusable(o.loopOut, o.loopIn);
            r.expect(c.ok() && wired, Groups.PINS, "loopback", !c.ok() ? c.problem() + notUsable
                    : "pin " + o.loopIn + " read " + high + " with pin " + o.loopOut + " at 1, " + low + " at 0"
                            + (wired ? "" : notUsable.isEmpty() ? ": no wire between them?" : notUsable));
        }
        if (o.pwm == null) {
            r.skip(Groups.PINS, "pwm", "no --pwm PIN");
        } else {
            int pin = o.pwm;
            PinCalls c = new PinCalls(o.profile);
            c.setDirection(pin, GPIOAccess.OUTPUT);
            c.setPwm(pin, 1000, 50);
            c.startPwm(pin);
            boolean running = GPIOAccess.wrapperIsPWMRunning(pin);
            int freq = GPIOAccess.wrapperGetPWMFreq(pin);
            int duty = GPIOAccess.wrapperGetPWMDuty(pin);
            c.stopPwm(pin);
            boolean stopped = !GPIOAccess.wrapperIsPWMRunning(pin);
            r.expect(c.ok() && running && stopped && freq == 1000 && duty == 50, Groups.PINS, "pwm", c.ok()
                    ? "pin " + pin + " set to 1000 and 50 read back " + freq + " and " + duty + ", "
                            + (running ? "running" : "not running") + " after start, "
                            + (stopped ? "stopped" : "still running") + " after stop"
                    : c.problem() + unusable(pin));
        }
    }

    /** "; pin N is not usable ...", for each pin the library calls unusable; "" when all are usable. */
    static String unusable(int... pins) {
        StringBuilder s = new StringBuilder();
        for (int pin : pins) {
            if (!GPIOAccess.wrapperIsPinUsable(pin)) {
                s.append("; pin ").append(pin).append(" is not usable on this board (wrapperIsPinUsable false)");
            }
        }
        return s.toString();
    }
}
