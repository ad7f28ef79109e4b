package javapinlark.pins;

import javapinlark.GPIOAccess;

/** Checks the library's result code after each recording call, by the board profile's success code. */
final class Calls {
    /** No call of this command has been judged yet. */
    private static boolean first = true;

    private Calls() {
    }

    static void startCommand() {
        first = true;
    }

    static void check(int pin, String call) throws Args.Failed {
        int code = GPIOAccess.wrapperGetLastResult();
        Profile profile = Profile.current();
        boolean wasFirst = first;
        first = false;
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
