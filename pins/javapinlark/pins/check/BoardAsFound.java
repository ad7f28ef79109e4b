package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/**
 * The pins the check may touch, as it found them, and put back when it
 * ends: direction, level, PWM settings and whether PWM ran, its own
 * interrupt registrations removed. A pin found an input is driven to the
 * level it read before it goes back to input, so that a wire from it
 * leaves the other end as it was. The wire itself is the user's and stays.
 */
final class BoardAsFound {
    private static final class Pin {
        final int pin;
        final boolean output;
        final int level;
        final int frequency;
        final int duty;
        final boolean pwmRunning;

        Pin(int pin) {
            this.pin = pin;
            output = GPIOAccess.wrapperGetDirection(pin);
            level = GPIOAccess.wrapperGet(pin);
            frequency = GPIOAccess.wrapperGetPWMFreq(pin);
            duty = GPIOAccess.wrapperGetPWMDuty(pin);
            pwmRunning = GPIOAccess.wrapperIsPWMRunning(pin);
        }
    }

    private final List<Pin> pins = new ArrayList<>();
    private final Integer irqPin;
    private final Profile profile;

    private BoardAsFound(CheckOptions o) {
        Set<Integer> touched = new LinkedHashSet<>();
        for (Integer p : new Integer[] {o.out, o.loopOut, o.pwm, o.loopIn}) {
            if (p != null && GPIOAccess.wrapperIsPinUsable(p)) {
                touched.add(p);
            }
        }
        for (int p : touched) {
            pins.add(new Pin(p));
        }
        irqPin = o.loopIn;
        profile = o.profile;
    }

    /** Read before the first change; null when the library cannot be loaded (then nothing is changed either). */
    static BoardAsFound read(CheckOptions o) {
        try {
            return new BoardAsFound(o);
        } catch (LinkageError e) {
            return null;
        }
    }

    /** "pins 6, 5 and 7". */
    String names() {
        StringBuilder s = new StringBuilder(pins.size() == 1 ? "pin " : "pins ");
        for (int i = 0; i < pins.size(); i++) {
            s.append(i == 0 ? "" : i == pins.size() - 1 ? " and " : ", ").append(pins.get(i).pin);
        }
        return s.toString();
    }

    boolean touchesNone() {
        return pins.isEmpty() && irqPin == null;
    }

    /** Puts every pin back; returns what could not be, "" when all was. */
    String restore() {
        List<String> left = new ArrayList<>();
        if (irqPin != null) {
            // Registered once more, then reset: a child of the check that was killed registered last,
            // and a board that names the holder names this process then, and then nobody.
            GPIOAccess.wrapperSetIRQ(irqPin, profile.both, profile.irqSetting);
            GPIOAccess.wrappetResetIRQ(irqPin);
            GPIOAccess.setIrqListener(irqPin, null);
        }
        for (Pin p : pins) {
            if (GPIOAccess.wrapperIsPWMRunning(p.pin)) {
                GPIOAccess.wrapperStopPWM(p.pin);
            }
            int frequency = GPIOAccess.wrapperGetPWMFreq(p.pin);
            int duty = GPIOAccess.wrapperGetPWMDuty(p.pin);
            if (frequency != p.frequency || duty != p.duty) {
                // PWM settings are set on an output.
                GPIOAccess.wrapperSetDirection(p.pin, GPIOAccess.OUTPUT);
                GPIOAccess.wrapperSetPWM(p.pin, p.frequency, p.duty);
                if (GPIOAccess.wrapperGetPWMFreq(p.pin) != p.frequency
                        || GPIOAccess.wrapperGetPWMDuty(p.pin) != p.duty) {
                    left.add("pin " + p.pin + "'s PWM settings, " + frequency + " and " + duty + " (found " + p.frequency
                            + " and " + p.duty + ", which the library does not take)");
                }
            }
            if (p.output || GPIOAccess.wrapperGetDirection(p.pin)) {
                GPIOAccess.wrapperSetDirection(p.pin, GPIOAccess.OUTPUT);
                GPIOAccess.wrapperSet(p.pin, p.level == 1 ? 1 : 0);
            }
            if (p.pwmRunning) {
                GPIOAccess.wrapperStartPWM(p.pin);
            }
            if (!p.output) {
                GPIOAccess.wrapperSetDirection(p.pin, GPIOAccess.INPUT);
            }
        }
        for (Pin p : pins) {
            boolean output = GPIOAccess.wrapperGetDirection(p.pin);
            if (output != p.output || !p.pwmRunning && GPIOAccess.wrapperGet(p.pin) != p.level) {
                left.add("pin " + p.pin + " reads " + (output ? "out" : "in") + " " + GPIOAccess.wrapperGet(p.pin)
                        + " (found " + (p.output ? "out" : "in") + " " + p.level + ")");
            }
        }
        return String.join("; ", left);
    }
}
