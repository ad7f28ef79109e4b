package javapinlark.pins;

import javapinlark.GPIOAccess;

/** Checks the library's result code after each recording call. */
final class Calls {
    private Calls() {
    }

    static void check(int pin, String call) throws Args.Failed {
        int code = GPIOAccess.wrapperGetLastResult();
        if (code != 0) {
            String name = SimControl.resultName(code);
            throw new Args.Failed("pin " + pin + ": " + call + " reported result " + code
                    + (name == null ? "" : " (" + name + ")"));
        }
    }
}
