package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.List;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/**
 * 3 the result code: a pin that cannot exist leaves a code other than
 * success, the calls that only forward leave it alone, and a good call
 * leaves the success code the profile names.
 */
final class ResultCodeChecks {
    private ResultCodeChecks() {
    }

    static void run(CheckOptions o, CheckResults r, Findings f) {
        Profile p = o.profile;
        GPIOAccess.wrapperGet(o.badPin);
        int bad = GPIOAccess.wrapperGetLastResult();
        f.badPinCode = bad;
        r.facts.put("badPinCode", bad);
        r.expect(bad != p.okCode, Groups.CODES, "bad pin", "wrapperGet on pin " + o.badPin + " left " + p.describe(bad)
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
        r.expect(changed.isEmpty(), Groups.CODES, "forwarding calls", changed.isEmpty()
                ? "6 forwarding calls left " + p.describe(bad) + " alone" : String.join("; ", changed));

        Integer pin = o.driven();
        if (pin == null) {
            r.skip(Groups.CODES, "good call", "no --out PIN or --loopback OUT:IN");
            return;
        }
        GPIOAccess.wrapperGetDirection(pin);
        int good = GPIOAccess.wrapperGetLastResult();
        f.okSeen = good;
        f.okSeenOn = "wrapperGetDirection on pin " + pin;
        r.facts.put("okCodeSeen", good);
        String seen = "wrapperGetDirection on pin " + pin + " left " + p.describe(good);
        if (good == p.okCode) {
            r.pass(Groups.CODES, "good call", seen + ", the success code");
            return;
        }
        f.okCodeFailed = Groups.CODES + ": good call";
        // The code of a call on a pin the board does not let us use says nothing of success.
        boolean usable = GPIOAccess.wrapperIsPinUsable(pin);
        r.fail(Groups.CODES, "good call", seen + ", not the success code " + p.okCode + (usable
                ? " (if success is " + good + " on this board: --ok-code " + good + ")"
                : ": pin " + pin + " is not usable on this board (wrapperIsPinUsable false); name a usable one"));
    }

    private static void note(List<String> changed, String call, int expected) {
        int now = GPIOAccess.wrapperGetLastResult();
        if (now != expected) {
            changed.add(call + " changed the code from " + expected + " to " + now);
        }
    }
}
