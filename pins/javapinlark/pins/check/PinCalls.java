package javapinlark.pins.check;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/** Recording calls that note the first one whose code was not success. */
final class PinCalls {
    private final Profile profile;
    private String problem;

    PinCalls(Profile profile) {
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
