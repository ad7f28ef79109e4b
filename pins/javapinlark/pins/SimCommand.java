package javapinlark.pins;

import java.io.PrintStream;
import java.util.List;

/** pins sim: drives the simulated board's inputs as buttons would, or powers it on again. */
final class SimCommand {
    private static final String ACTIONS = "one of press, release, pulse, wire, unwire, fault, reset";

    private SimCommand() {
    }

    /** pins sim press|release|pulse PIN, pins sim reset; wire, unwire and fault to SimSetup. */
    static int run(List<String> args, PrintStream out) throws Args.Usage, Args.Failed {
        if (!args.isEmpty() && SimSetup.handles(args.get(0))) {
            return SimSetup.run(args, out);
        }
        if (args.isEmpty()) {
            throw new Args.Usage("missing argument: " + ACTIONS);
        }
        String action = args.get(0);
        // Named before the count: a misspelt action is the mistake, not its arguments.
        if (!action.equals("reset") && !action.equals("press") && !action.equals("release")
                && !action.equals("pulse")) {
            throw new Args.Usage("unknown sim action '" + action + "': " + ACTIONS);
        }
        Args.count(args, 1, 2);
        if (action.equals("reset")) {
            Args.count(args, 1, 1);
            SimControl.simulatedOnly();
            SimControl.call("reset");
            return 0;
        }
        int[] levels;
        if (action.equals("press")) {
            levels = new int[] {1};
        } else if (action.equals("release")) {
            levels = new int[] {0};
        } else if (action.equals("pulse")) {
            levels = new int[] {1, 0};
        } else {
            throw new Args.Usage("unknown sim action '" + action + "'");
        }
        Args.count(args, 2, 2);
        int pin = Args.pin(args.get(1));
        SimControl.simulatedOnly();
        for (int level : levels) {
            if (!(Boolean) SimControl.call("driveInput", pin, level)) {
                throw new Args.Failed("pin " + pin + ": sim " + action
                        + " refused: not a usable input pin of the simulated board");
            }
        }
        return 0;
    }
}
