package javapinlark.pins;

import java.math.BigDecimal;
import java.math.RoundingMode;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.NoSuchFileException;
import java.util.ArrayList;
import java.util.List;

/** Argument parsing shared by the commands; every fault is a {@link Usage}. */
public final class Args {
    private Args() {
    }

    /** A command line the tool refuses: exit status 2, nothing done. */
    public static final class Usage extends Exception {
        private static final long serialVersionUID = 1L;

        public Usage(String reason) {
            super(reason);
        }
    }

    /** A call the library reported as failed: exit status 1. */
    public static final class Failed extends Exception {
        private static final long serialVersionUID = 1L;

        public Failed(String message) {
            super(message);
        }
    }

    /** An option at args[i], "--name=value" or "--name value"; last is the index of its value. */
    public static final class Option {
        public final String name;
        public final String value;
        public final int last;

        private Option(String name, String value, int last) {
            this.name = name;
            this.value = value;
            this.last = last;
        }
    }

    public static Option option(List<String> args, int i) throws Usage {
        String a = args.get(i);
        int eq = a.indexOf('=');
        if (eq >= 0) {
            return new Option(a.substring(0, eq), a.substring(eq + 1), i);
        }
        if (i + 1 >= args.size()) {
            throw new Usage("option " + a + " needs a value");
        }
        return new Option(a, args.get(i + 1), i + 1);
    }

    /** Decimal, not negative: a leading '-' would read as an option. */
    public static int pin(String text) throws Usage {
        return number(text, "pin");
    }

    public static int number(String text, String what) throws Usage {
        if (!isInteger(text)) {
            throw new Usage(what + " '" + text + "' is not a number");
        }
        if (text.startsWith("-")) {
            throw new Usage(what + " '" + text + "' is negative");
        }
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            throw new Usage(what + " '" + text + "' is too large");
        }
    }

    /** Any int the library may judge: the PWM settings, the vendor's numbers. */
    public static int signedNumber(String text, String what) throws Usage {
        if (!isInteger(text)) {
            throw new Usage(what + " '" + text + "' is not a number");
        }
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            throw new Usage(what + " '" + text + "' is out of range (" + Integer.MIN_VALUE + " to "
                    + Integer.MAX_VALUE + ")");
        }
    }

    /**
     * Seconds as digits with an optional fraction ("10", "0.5"), in
     * nanoseconds, from 1 ms to maxSeconds: a bound far beyond any wait
     * would only overflow the sums made of it.
     */
    public static long seconds(String text, String what, int maxSeconds) throws Usage {
        int dot = text.indexOf('.');
        String whole = dot < 0 ? text : text.substring(0, dot);
        String fraction = dot < 0 ? "0" : text.substring(dot + 1);
        if (!isInteger(whole) || whole.startsWith("-") || !isInteger(fraction) || fraction.startsWith("-")) {
            throw new Usage(what + " '" + text + "' is not a number of seconds");
        }
        BigDecimal ns = new BigDecimal(whole + "." + fraction).movePointRight(9);
        if (ns.compareTo(BigDecimal.valueOf(1_000_000L)) < 0
                || ns.compareTo(BigDecimal.valueOf(maxSeconds).movePointRight(9)) > 0) {
            throw new Usage(what + " '" + text + "' is out of range (0.001 to " + maxSeconds + " seconds)");
        }
        return ns.setScale(0, RoundingMode.DOWN).longValueExact();
    }

    /** Nanoseconds as {@link #seconds} reads them back: "2", "0.5", never "2.0E7". */
    public static String secondsText(long ns) {
        return BigDecimal.valueOf(ns, 9).stripTrailingZeros().toPlainString();
    }

    /** An I/O failure in a few words: "no such file or directory", not the exception's class. */
    public static String reason(Exception e) {
        if (e instanceof NoSuchFileException) {
            return "no such file or directory";
        }
        if (e instanceof AccessDeniedException) {
            return "permission denied";
        }
        if (e instanceof FileAlreadyExistsException) {
            return "it exists (as a link, or was made meanwhile)";
        }
        String m = e.getMessage();
        return m == null ? e.getClass().getSimpleName() : m;
    }

    /**
     * Optional '-', then digits. By hand, not by regular expression: the
     * JDK's regex engine starts java.lang.invoke, a tenth of a command's time.
     */
    static boolean isInteger(String text) {
        int start = text.startsWith("-") ? 1 : 0;
        if (text.length() == start) {
            return false;
        }
        for (int i = start; i < text.length(); i++) {
            if (text.charAt(i) < '0' || text.charAt(i) > '9') {
                return false;
            }
        }
        return true;
    }

    static List<Integer> pins(List<String> args) throws Usage {
        List<Integer> pins = new ArrayList<>();
        for (String a : args) {
            if (a.startsWith("-") && !isInteger(a)) {
                throw new Usage("unknown option '" + a + "'");
            }
            pins.add(pin(a));
        }
        return pins;
    }

    static void count(List<String> args, int min, int max) throws Usage {
        if (args.size() < min) {
            throw new Usage(min == 1 ? "missing argument" : "missing arguments");
        }
        if (args.size() > max) {
            throw new Usage("unexpected argument '" + args.get(max) + "'");
        }
    }
}
