package javapinlark.pins.check;

/**
 * The check's groups, by the names their lines carry, and every check of
 * each in the order they run: a check not run is listed so, whatever
 * stopped the run. Groups 6 and 7 have lines from both JVMs.
 */
final class Groups {
    static final String SETTING = "1 setting";
    static final String BINDING = "2 binding";
    static final String CODES = "3 result code";
    static final String PINS = "4 pins";
    static final String INTERRUPTS = "5 interrupts";
    static final String TEST_SUPPORT = "6 test support";
    static final String FORK_SAFETY = "7 fork safety";

    static final String[][] CHECKS = {
        {SETTING, "jvm", "machine", "profile", "native access", "libraries", "pin access"},
        {BINDING, "GPIOAccess", "GPIOTestSupport"},
        {CODES, "bad pin", "forwarding calls", "good call"},
        {PINS, "direction", "level", "loopback", "pwm"},
        {INTERRUPTS, "edge", "types", "another class", "disabled and reset", "burst"},
        {TEST_SUPPORT, "shell", "fork", "info", "stop"},
        {FORK_SAFETY, "child"},
    };

    private Groups() {
    }
}
