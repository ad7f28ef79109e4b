package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.List;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/** 3 the result code, and 4 pins: directions, levels, the loopback, PWM. */
final class PinChecks {
    static final String CODES = "3 result code";
    static final String PINS = "4 pins";

    private PinChecks() {
    }

    static void resultCode(CheckOptions o, CheckResults r, Findings f) {
        Profile p = o.profile;
        GPIOAccess.wrapperGet(o.badPin);
        int bad = GPIOAccess.wrapperGetLastResult();
        f.badPinCode = bad;
        r.facts.put("badPinCode", bad);
        r.expect(bad != p.okCode, CODES, "bad pin", "wrapperGet on pin " + o.badPin + " left " + p.describe(bad)
                + (bad != p.okCode ? "" : ", the success code, for a pin that cannot exist"));

        // Forwarding calls after it must leave that code as it is.
        List<String> changed = new ArrayList<>();
        GPIOAccess.wrapperIsPinUsable(o.badPin);
        note(changed, "wrapperIsPinUsable", bad);
        GPIOAccess.wrapperGetPWMFreq(o.badPin);
        note(changed, "wrapperGetPWMFreq", bad);
        GPIOAccess.wrapperGetPWMDuty(o.badPin);
        note(changed, "wrapperGetPWMDuty", bad);
        GPIOAccess.wrapperIRQEnabled(o.badPin);
        note(changed, "wrapperIRQEnabled", bad);
        GPIOAccess.wrapperIsPWMRunning(o.badPin);
        note(changed, "wrapperIsPWMRunning", bad);
        GPIOAccess.wrapperIsAccessOk();
        note(changed, "wrapperIsAccessOk", bad);
        r.expect(changed.isEmpty(), CODES, "forwarding calls", changed.isEmpty()
                ? "6 forwarding calls left " + p.describe(bad) + " alone" : String.join("; ", changed));

        Integer pin = o.driven();
        if (pin == null) {
            r.skip(CODES, "good call", "no --out PIN or --loopback OUT:IN");
            return;
        }
        GPIOAccess.wrapperGetDirection(pin);
        int good = GPIOAccess.wrapperGetLastResult();
        f.okSeen = good;
        f.okSeenOn = "wrapperGetDirection on pin " + pin;
        r.facts.put("okCodeSeen", good);
        String seen = "wrapperGetDirection on pin " + pin + " left " + p.describe(good);
        if (good == p.okCode) {
            r.pass(CODES, "good call", seen + ", the success code");
            return;
        }
        f.okCodeFailed = CODES + ": good call";
        // The code of a call on a pin the board does not let us use says nothing of success.
        boolean usable = GPIOAccess.wrapperIsPinUsable(pin);
        r.fail(CODES, "good call", seen + ", not the success code " + p.okCode + (usable
                ? " (if success is " + good + " on this board: --ok-code " + good + ")"
                : ": pin " + pin + " is not usable on this board (wrapperIsPinUsable false); name a usable one"));
    }

    private static void note(List<String> changed, String call, int expected) {
        int now = GPIOAccess.wrapperGetLastResult();
        if (now != expected) {
            changed.add(call + " changed the code from " + expected + " to " + now);
        }
    }

    static void pins(CheckOptions o, CheckResults r, Findings f) {
        Integer out = o.driven();
        if (out == null) {
            r.skip(PINS, "direction", "no --out PIN or --loopback OUT:IN");
            r.skip(PINS, "level", "no --out PIN or --loopback OUT:IN");
        } else {
            Calls c = new Calls(o.profile);
            c.setDirection(out, GPIOAccess.OUTPUT);
            boolean asOutput = c.getDirection(out);
            c.setDirection(out, GPIOAccess.INPUT);
            boolean asInput = c.getDirection(out);
            c.setDirection(out, GPIOAccess.OUTPUT);
            r.expect(c.ok() && asOutput && !asInput, PINS, "direction", c.ok()
                    ? "pin " + out + " read back " + (asOutput ? "out" : "in") + " after out, "
                            + (asInput ? "out" : "in") + " after in"
                    : c.problem() + unusable(out));

            c = new Calls(o.profile);
            c.set(out, 1);
            int high = c.get(out);
            c.set(out, 0);
            int low = c.get(out);
            r.expect(c.ok() && high == 1 && low == 0, PINS, "level",
                    c.ok() ? "pin " + out + " read back " + high + " after 1, " + low + " after 0"
                            : c.problem() + unusable(out));
        }
        if (o.loopIn == null) {
            r.skip(PINS, "loopback", "no --loopback OUT:IN");
        } else {
            Calls c = new Calls(o.profile);
            c.setDirection(o.loopOut, GPIOAccess.OUTPUT);
            c.setDirection(o.loopIn, GPIOAccess.INPUT);
            c.set(o.loopOut, 1);
            int high = c.get(o.loopIn);
            c.set(o.loopOut, 0);
            int low = c.get(o.loopIn);
            boolean wired = high == 1 && low == 0;
            f.loopbackWired = c.ok() && wired;
            f.loopbackCheck = PINS + ": loopback";
            String notUsable = unusable(o.loopOut, o.loopIn);
            r.expect(c.ok() && wired, PINS, "loopback", !c.ok() ? c.problem() + notUsable
                    : "pin " + o.loopIn + " read " + high + " with pin " + o.loopOut + " at 1, " + low + " at 0"
                            + (wired ? "" : notUsable.isEmpty() ? ": no wire between them?" : notUsable));
        }
        if (o.pwm == null) {
            r.skip(PINS, "pwm", "no --pwm PIN");
        } else {
            int pin = o.pwm;
            Calls c = new Calls(o.profile);
            c.setDirection(pin, GPIOAccess.OUTPUT);
            c.setPwm(pin, 1000, 50);
            c.startPwm(pin);
            boolean running = GPIOAccess.wrapperIsPWMRunning(pin);
            int freq = GPIOAccess.wrapperGetPWMFreq(pin);
            int duty = GPIOAccess.wrapperGetPWMDuty(pin);
            c.stopPwm(pin);
            boolean stopped = !GPIOAccess.wrapperIsPWMRunning(pin);
            r.expect(c.ok() && running && stopped && freq == 1000 && duty == 50, PINS, "pwm", c.ok()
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

    /** Recording calls that note the first one whose code was not success. */
    static final class Calls {
        private final Profile profile;
        private String problem;

        Calls(Profile profile) {
            this.profile = profile;
        }

        boolean ok() {
            return problem == null;
        }

        String problem() {
            return problem;
        }

        private void checked(String call, int pin) {
            int code = GPIOAccess.wrapperGetLastResult();
            if (problem == null && code != profile.okCode) {
                problem = call + " on pin " + pin + " left " + profile.describe(code) + ", not the success code "
                        + profile.okCode;
            }
        }

        void setDirection(int pin, boolean d) {
            GPIOAccess.wrapperSetDirection(pin, d);
            checked("wrapperSetDirection(" + (d ? "out" : "in") + ")", pin);
        }

        boolean getDirection(int pin) {
            boolean d = GPIOAccess.wrapperGetDirection(pin);
            checked("wrapperGetDirection", pin);
            return d;
        }

        void set(int pin, int value) {
            GPIOAccess.wrapperSet(pin, value);
            checked("wrapperSet(" + value + ")", pin);
        }

        int get(int pin) {
            int v = GPIOAccess.wrapperGet(pin);
            checked("wrapperGet", pin);
            return v;
        }

        void setPwm(int pin, int first, int second) {
            GPIOAccess.wrapperSetPWM(pin, first, second);
            checked("wrapperSetPWM", pin);
        }

        void startPwm(int pin) {
            GPIOAccess.wrapperStartPWM(pin);
            checked("wrapperStartPWM", pin);
        }

        void stopPwm(int pin) {
            GPIOAccess.wrapperStopPWM(pin);
            checked("wrapperStopPWM", pin);
        }

        void setIrq(int pin, int type, int setting) {
            GPIOAccess.wrapperSetIRQ(pin, type, setting);
            checked("wrapperSetIRQ(type " + type + ")", pin);
        }

        void enableIrq(int pin, boolean on) {
            GPIOAccess.wrapperEnableIRQ(pin, on);
            checked("wrapperEnableIRQ(" + on + ")", pin);
        }

        void resetIrq(int pin) {
            GPIOAccess.wrappetResetIRQ(pin);
            checked("wrappetResetIRQ", pin);
        }
    }
}
