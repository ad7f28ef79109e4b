package javapinlark.pins;

import java.io.PrintStream;
import java.util.List;

/**
 * pins sim wire|unwire OUT IN, pins sim fault NAME...|none: the simulated board's wires and
 * injected faults, shared by every process on its board file.
 */
final class SimSetup {
    /** By the names pins takes, in the order of the board's FAULT_* bits. */
    static final String[][] FAULTS = {
        {"drop-irqs", "FAULT_DROP_IRQS"},
        {"wrong-result", "FAULT_WRONG_RESULT"},
        {"not-fork-safe", "FAULT_NOT_FORK_SAFE"},
        {"handler-on-caller", "FAULT_HANDLER_ON_CALLER"},
        {"wrong-types", "FAULT_WRONG_TYPES"},
        {"child-handler-blocks", "FAULT_CHILD_HANDLER_BLOCKS"},
        {"drop-and-duplicate", "FAULT_DROP_AND_DUPLICATE"},
    };

    private SimSetup() {
    }

    static boolean handles(String action) {
        return action.equals("wire") || action.equals("unwire") || action.equals("fault");
    }

    static int run(List<String> args, PrintStream print) throws Args.Usage, Args.Failed {
        String action = args.get(0);
        if (action.equals("fault")) {
            return fault(args.subList(1, args.size()));
        }
        Args.count(args, 3, 3);
        int out = Args.pin(args.get(1));
        int in = Args.pin(args.get(2));
        SimControl.simulatedOnly();
        boolean wire = action.equals("wire");
        if (!(Boolean) SimControl.call(action, out, in)) {
            throw new Args.Failed(wire ? "sim wire " + out + " " + in + " refused: " + wireRefusal(out, in)
                    : "pin " + in + ": sim unwire refused: it is not wired from pin " + out);
        }
        print.println(wire ? "wired: pin " + in + " follows pin " + out + " from now on"
                : "unwired: pin " + in + " no longer follows pin " + out + " (it keeps its level)");
        return 0;
    }

    /** Which pin the board refused, and why; both pins must be distinct usable pins. */
    private static String wireRefusal(int out, int in) {
        if (out == in) {
            return "OUT and IN are one pin, " + out;
        }
        List<String> why = new java.util.ArrayList<>();
        for (int pin : new int[] {out, in}) {
            if (pin >= (Integer) SimControl.constant("PIN_COUNT")) {
                why.add("pin " + pin + " does not exist (pins 0 to " + ((Integer) SimControl.constant("PIN_COUNT") - 1)
                        + ")");
            } else if ((Boolean) SimControl.call("isReserved", pin)) {
                why.add("pin " + pin + " is reserved on the simulated board");
            }
        }
        return why.isEmpty() ? "two distinct usable pins of the simulated board" : String.join("; ", why);
    }

    /** The faults named replace those injected; "none" clears them. */
    private static int fault(List<String> names) throws Args.Usage {
        if (names.isEmpty()) {
            throw new Args.Usage("missing argument");
        }
        int mask = 0;
        for (String name : names) {
            if (name.equals("none") && names.size() == 1) {
                continue;
            }
            mask |= bit(name);
        }
        SimControl.simulatedOnly();
        SimControl.call("setFaults", mask);
        return 0;
    }

    private static int bit(String name) throws Args.Usage {
        StringBuilder known = new StringBuilder();
        for (String[] f : FAULTS) {
            if (f[0].equals(name)) {
                try {
                    return SimControl.board() == null ? 0 : SimControl.board().getField(f[1]).getInt(null);
                } catch (ReflectiveOperationException e) {
                    throw new Args.Usage("fault '" + name + "' is not known to this simulated board");
                }
            }
            known.append(known.length() == 0 ? "" : ", ").append(f[0]);
        }
        throw new Args.Usage("fault '" + name + "' is none of " + known + ", none");
    }
}
