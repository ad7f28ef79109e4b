package javapinlark.pins.check;

import javapinlarktestsupport.GPIOTestSupport;

/**
 * The shell runner's [debug] echo, in a JVM of its own: the echo goes to the
 * process's standard output, which the check can only read from outside.
 */
public final class ExecEcho {
    private ExecEcho() {
    }

    public static void main(String[] args) {
        GPIOTestSupport.wrapperExecCommand("[debug]true", args.length > 0 ? args[0] : "");
        System.exit(0);
    }
}
