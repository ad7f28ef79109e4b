package javapinlark.pins;

import javapinlark.GPIOAccess;

/** Checks the library's result code after each recording call, by the board profile's success code. */
public final class Calls {
    private Calls() {
    }

    public static void check(int pin, String call) throws Args.Failed {
        int code = GPIOAccess.wrapperGetLastResult();
        Profile profile = Profile.current();
        if (code != profile.okCode) {
            throw new Args.Failed("pin " + pin + ": " + call + " reported result " + profile.describe(code));
        }
    }
}
