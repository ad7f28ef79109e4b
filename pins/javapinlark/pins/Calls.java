package javapinlark.pins;

import javapinlark.GPIOAccess;

/** Checks the library's result code after each recording call, by the board profile's success code. */
final class Calls {
    /** No call of this thread's command has been judged yet: commands may run side by side in one JVM. */
    private static final ThreadLocal<Boolean> FIRST = new ThreadLocal<>();

    private Calls() {
    }

    static void startCommand() {
        FIRST.set(Boolean.TRUE);
    }

    static void check(int pin, String call) throws Args.Failed {
        int code = GPIOAccess.wrapperGetLastResult();
        Profile profile = Profile.current();
        boolean wasFirst = Boolean.TRUE.equals(FIRST.get());
        FIRST.set(Boolean.FALSE);
        if (code != profile.okCode) {
            throw new Args.Failed("pin " + pin + ": " + call + " reported result " + profile.describe(code)
                    + (wasFirst ? hint(profile) : ""));
        }
    }

    /**
     * Where the very first call fails on a real board with the simulated
     * board's success code, that code is the likelier fault than the call.
     */
    private static String hint(Profile profile) {
        if (!profile.from("ok-code").equals(Profile.DEFAULT) || SimControl.board() != null) {
            return "";
        }
        return "\n  (no board profile given: success is taken as " + profile.okCode + ", the simulated board's; on this"
                + " board run pins check --write-profile FILE once, then pass --profile FILE or "
                + Profile.ENVIRONMENT + "=FILE)";
    }
}
