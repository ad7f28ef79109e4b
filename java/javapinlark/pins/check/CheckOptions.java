package javapinlark.pins.check;

import javapinlark.pins.Profile;

/** The command line, parsed before anything is called. */
final class CheckOptions {
    Integer out;
    Integer loopOut;
    Integer loopIn;
    Integer pwm;
    String records;
    int badPin = 999;
    int burst = 1000;
    long childTimeoutNs = 10_000_000_000L;
    String report;
    String writeProfile;
    Profile profile;

    /** The pin to drive: --out, else the loopback's OUT; null when neither is given. */
    Integer driven() {
        return out != null ? out : loopOut;
    }
}
