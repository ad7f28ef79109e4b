package javapinlark.pins;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * The simulated board's control class, when this process has it: looked up
 * by name, so that on a real board, without it, the tool still runs.
 */
public final class SimControl {
    static final String CLASS = "pinlarksim.SimulatedBoard";
    // The simulated board's result codes, by the names of its constants.
    private static final String[] RESULTS = {
        "OK", "BAD_PIN", "PIN_UNUSABLE", "WRONG_DIRECTION", "BAD_ARGUMENT", "NOT_CONFIGURED", "BUSY", "NO_ACCESS",
    };

    private static boolean looked;
    private static Class<?> board;

    private SimControl() {
    }

    /** Null on a real board (no class, or its native library missing). */
    public static synchronized Class<?> board() {
        if (!looked) {
            looked = true;
            try {
                board = Class.forName(CLASS);
            } catch (ClassNotFoundException | LinkageError e) {
                board = null;
            }
        }
        return board;
    }

    static String resultName(int code) {
        Class<?> c = board();
        if (c == null) {
            return null;
        }
        for (String name : RESULTS) {
            try {
                if (c.getField(name).getInt(null) == code) {
                    return name;
                }
            } catch (ReflectiveOperationException e) {
                return null;
            }
        }
        return null;
    }

    /** Who holds each pin's interrupt, as the simulated board records it. */
    static final class IrqHolders {
        private final Method owner;
        private final String self;

        private IrqHolders(Method owner, String self) {
            this.owner = owner;
            this.self = self;
        }

        /** "-" for none, "this" for this process, else "pid N". */
        String of(int pin) {
            try {
                long pid = (Long) owner.invoke(null, pin);
                return pid == 0 ? "-" : Long.toString(pid).equals(self) ? "this" : "pid " + pid;
            } catch (ReflectiveOperationException e) {
                return "?";
            }
        }
    }

    /** Null on a real board, or a simulated one that does not keep them. */
    static IrqHolders irqHolders() {
        Class<?> c = board();
        if (c == null) {
            return null;
        }
        try {
            String self = Files.readSymbolicLink(Paths.get("/proc/self")).toString();
            return new IrqHolders(c.getMethod("irqOwner", int.class), self);
        } catch (ReflectiveOperationException | IOException | UnsupportedOperationException e) {
            return null;
        }
    }

    static Object call(String method, Object... args) {
        Class<?>[] types = new Class<?>[args.length];
        for (int i = 0; i < args.length; i++) {
            types[i] = int.class;
        }
        try {
            Method m = board().getMethod(method, types);
            return m.invoke(null, args);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(CLASS + "." + method + ": " + e, e);
        }
    }

    /** A public constant of the board's class (PIN_COUNT, say). */
    static Object constant(String name) {
        try {
            return board().getField(name).get(null);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(CLASS + "." + name + ": " + e, e);
        }
    }

    static void simulatedOnly() throws Args.Usage {
        if (board() == null) {
            throw new Args.Usage("sim drives the simulated board only, and this is a real board ("
                    + CLASS + " is not available)");
        }
    }
}
