package javapinlark.pins;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

import javapinlark.GPIOAccess;

/** info, get, set, dir and pwm: each parses all of its arguments before the first call. */
final class PinCommands {
    private static final String ROW = "%3s  %-6s  %-3s  %5s  %9s  %9s  %-7s  %-7s  %s%n";
    /** On the simulated board, which also says who holds each pin's interrupt. */
    private static final String SIM_ROW = "%3s  %-6s  %-3s  %5s  %9s  %9s  %-7s  %-7s  %-6s  %s%n";

    private PinCommands() {
    }

    static int info(List<String> args, PrintStream out) throws Args.Usage, Args.Failed {
        List<Integer> pins = Args.pins(args);
        if (pins.isEmpty()) {
            for (int pin = 0; pin < Profile.current().pins; pin++) {
                pins.add(pin);
            }
        }
        // The IRQ columns are this process's registration: the interface tells no more. The
        // simulated board also knows which process holds each pin's interrupt.
        SimControl.IrqHolders holders = SimControl.irqHolders();
        String format = holders == null ? ROW : SIM_ROW;
        List<String> rows = new ArrayList<>();
        for (int pin : pins) {
            String[] r = row(pin);
            rows.add(String.format(format, cells(r, holders == null ? null : r[1].equals("no") ? "-" : holders.of(pin))));
        }
        String[] header = {"PIN", "USABLE", "DIR", "LEVEL", "PWM-FREQ", "PWM-DUTY", "PWM", "IRQ", "IRQ-ON"};
        out.printf(format, cells(header, holders == null ? null : "IRQ-HOLDER"));
        for (String r : rows) {
            out.print(r);
        }
        return 0;
    }

    /** The cells, and `last` after them unless null. */
    private static Object[] cells(String[] cells, String last) {
        Object[] all = new Object[cells.length + (last == null ? 0 : 1)];
        System.arraycopy(cells, 0, all, 0, cells.length);
        if (last != null) {
            all[cells.length] = last;
        }
        return all;
    }

    private static String[] row(int pin) throws Args.Failed {
        if (!GPIOAccess.wrapperIsPinUsable(pin)) {
            return new String[] {Integer.toString(pin), "no", "-", "-", "-", "-", "-", "-", "-"};
        }
        boolean output = GPIOAccess.wrapperGetDirection(pin);
        Calls.check(pin, "wrapperGetDirection");
        int level = GPIOAccess.wrapperGet(pin);
        Calls.check(pin, "wrapperGet");
        int type = GPIOAccess.wrapperGetIRQType(pin);
        Calls.check(pin, "wrapperGetIRQType");
        return new String[] {Integer.toString(pin), "yes", output ? "out" : "in", Integer.toString(level),
            Integer.toString(GPIOAccess.wrapperGetPWMFreq(pin)), Integer.toString(GPIOAccess.wrapperGetPWMDuty(pin)),
            GPIOAccess.wrapperIsPWMRunning(pin) ? "running" : "stopped", Monitor.typeName(type),
            GPIOAccess.wrapperIRQEnabled(pin) ? "yes" : "no"};
    }

    static int get(List<String> args, PrintStream out) throws Args.Usage, Args.Failed {
        List<Integer> pins = Args.pins(args);
        if (pins.isEmpty()) {
            throw new Args.Usage("no pin given");
        }
        for (int pin : pins) {
            int level = GPIOAccess.wrapperGet(pin);
            Calls.check(pin, "wrapperGet");
            out.println(level);
        }
        return 0;
    }

    static int set(List<String> args) throws Args.Usage, Args.Failed {
        if (args.isEmpty()) {
            throw new Args.Usage("no PIN=VALUE given");
        }
        int[][] writes = new int[args.size()][];
        for (int i = 0; i < args.size(); i++) {
            String a = args.get(i);
            int eq = a.indexOf('=');
            if (eq < 0) {
                throw new Args.Usage("'" + a + "' is not PIN=VALUE");
            }
            writes[i] = new int[] {Args.pin(a.substring(0, eq)), level(a.substring(eq + 1))};
        }
        for (int[] w : writes) {
            GPIOAccess.wrapperSetDirection(w[0], GPIOAccess.OUTPUT);
            Calls.check(w[0], "wrapperSetDirection");
            GPIOAccess.wrapperSet(w[0], w[1]);
            Calls.check(w[0], "wrapperSet");
        }
        return 0;
    }

    /** 0 or 1, refused before any call: a refused value must not leave the pin switched to output. */
    private static int level(String text) throws Args.Usage {
        if (!text.equals("0") && !text.equals("1")) {
            throw new Args.Usage("value '" + text + "' is neither 0 nor 1");
        }
        return Integer.parseInt(text);
    }

    static int dir(List<String> args) throws Args.Usage, Args.Failed {
        Args.count(args, 2, 2);
        int pin = Args.pin(args.get(0));
        boolean direction;
        if (args.get(1).equals("in")) {
            direction = GPIOAccess.INPUT;
        } else if (args.get(1).equals("out")) {
            direction = GPIOAccess.OUTPUT;
        } else {
            throw new Args.Usage("direction '" + args.get(1) + "' is neither in nor out");
        }
        GPIOAccess.wrapperSetDirection(pin, direction);
        Calls.check(pin, "wrapperSetDirection");
        return 0;
    }

    static int pwm(List<String> args) throws Args.Usage, Args.Failed {
        Args.count(args, 2, 3);
        int pin = Args.pin(args.get(0));
        if (args.size() == 3) {
            int first = Args.signedNumber(args.get(1), "first setting");
            int second = Args.signedNumber(args.get(2), "second setting");
            GPIOAccess.wrapperSetPWM(pin, first, second);
            Calls.check(pin, "wrapperSetPWM");
        } else if (args.get(1).equals("start")) {
            GPIOAccess.wrapperStartPWM(pin);
            Calls.check(pin, "wrapperStartPWM");
        } else if (args.get(1).equals("stop")) {
            GPIOAccess.wrapperStopPWM(pin);
            Calls.check(pin, "wrapperStopPWM");
        } else {
            throw new Args.Usage("'" + args.get(1) + "' is neither start nor stop, and one setting is missing");
        }
        return 0;
    }
}
