package javapinlarktest;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.function.BooleanSupplier;
import javapinlark.GPIOAccess;
import javapinlarktestsupport.GPIOTestSupport;

/**
 * Every native of GPIOAccess and GPIOTestSupport, in the order the classes
 * declare them: its name, what it does with the result code, and how to
 * call it. Tests loop over this instead of naming natives one by one;
 * NativeMethodsBindTest keeps it the same set as the classes declare.
 */
public final class Natives {
    private Natives() {
    }

    /** What a native does with the result code that wrapperGetLastResult reads. */
    public enum Kind {
        /** Stores the code of its own library call. */
        RECORDING,
        /** Hands back the library's answer and leaves the code alone. */
        FORWARDING,
        /** Reads the stored code; calls nothing. */
        RESULT_CODE,
        /** A GPIOTestSupport native: forked children, their records, the shell. */
        TEST_SUPPORT,
    }

    /** Calls one native with arguments of its parameter types, boxed. */
    @FunctionalInterface
    public interface Invoker {
        Object call(Object[] args);
    }

    /** One native. */
    public static final class Native {
        public final Class<?> owner;
        public final String name;
        public final Kind kind;
        /** Also makes its class the target of interrupts (wrapperSetIRQ). */
        public final boolean registers;
        public final Class<?> returnType;
        public final List<Class<?>> parameters;
        private final Invoker invoker;

        Native(Class<?> owner, String name, Kind kind, boolean registers, Class<?> returnType, Invoker invoker,
                Class<?>... parameters) {
            this.owner = owner;
            this.name = name;
            this.kind = kind;
            this.registers = registers;
            this.returnType = returnType;
            this.parameters = Collections.unmodifiableList(Arrays.asList(parameters));
            this.invoker = invoker;
        }

        /** Calls the native; its result boxed, null for void. */
        public Object call(Object... args) {
            if (args.length != parameters.size()) {
                throw new IllegalArgumentException(this + " takes " + parameters.size() + " arguments");
            }
            return invoker.call(args);
        }

        /**
         * Arguments for a GPIOAccess native: its int parameters get pin, a
         * and b in turn, a boolean one is asked of flag (only when there is
         * one, so a seeded random sequence stays as it was).
         */
        public Object[] pinArgs(int pin, int a, int b, BooleanSupplier flag) {
            int[] ints = {pin, a, b};
            Object[] args = new Object[parameters.size()];
            int next = 0;
            for (int i = 0; i < args.length; i++) {
                args[i] = parameters.get(i) == boolean.class ? (Object) flag.getAsBoolean() : (Object) ints[next++];
            }
            return args;
        }

        public Object callOnPin(int pin, int a, int b, BooleanSupplier flag) {
            return call(pinArgs(pin, a, b, flag));
        }

        @Override
        public String toString() {
            return owner.getSimpleName() + "." + name;
        }
    }

    private static final List<Native> ALL_NATIVES = new ArrayList<>();

    /** Every native of both classes. */
    public static final List<Native> ALL = Collections.unmodifiableList(ALL_NATIVES);

    private static void pin(String name, Kind kind, Class<?> returnType, Invoker invoker, Class<?>... parameters) {
        ALL_NATIVES.add(new Native(GPIOAccess.class, name, kind, false, returnType, invoker, parameters));
    }

    private static void support(String name, Class<?> returnType, Invoker invoker, Class<?>... parameters) {
        ALL_NATIVES.add(new Native(GPIOTestSupport.class, name, Kind.TEST_SUPPORT, false, returnType, invoker,
                parameters));
    }

    private static final Class<?> INT = int.class;
    private static final Class<?> BOOL = boolean.class;
    private static final Class<?> VOID = void.class;
    private static final Class<?> STRING = String.class;

    static {
        pin("wrapperSetDirection", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperSetDirection((int) a[0], (boolean) a[1]);
            return null;
        }, INT, BOOL);
        pin("wrapperGetDirection", Kind.RECORDING, BOOL, a -> GPIOAccess.wrapperGetDirection((int) a[0]), INT);
        pin("wrapperSet", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperSet((int) a[0], (int) a[1]);
            return null;
        }, INT, INT);
        pin("wrapperGet", Kind.RECORDING, INT, a -> GPIOAccess.wrapperGet((int) a[0]), INT);
        pin("wrapperSetPWM", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperSetPWM((int) a[0], (int) a[1], (int) a[2]);
            return null;
        }, INT, INT, INT);
        pin("wrapperStartPWM", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperStartPWM((int) a[0]);
            return null;
        }, INT);
        pin("wrapperStopPWM", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperStopPWM((int) a[0]);
            return null;
        }, INT);
        pin("wrapperGetPWMFreq", Kind.FORWARDING, INT, a -> GPIOAccess.wrapperGetPWMFreq((int) a[0]), INT);
        pin("wrapperGetPWMDuty", Kind.FORWARDING, INT, a -> GPIOAccess.wrapperGetPWMDuty((int) a[0]), INT);
        ALL_NATIVES.add(new Native(GPIOAccess.class, "wrapperSetIRQ", Kind.RECORDING, true, VOID, a -> {
            GPIOAccess.wrapperSetIRQ((int) a[0], (int) a[1], (int) a[2]);
            return null;
        }, INT, INT, INT));
        pin("wrappetResetIRQ", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrappetResetIRQ((int) a[0]);
            return null;
        }, INT);
        pin("wrapperEnableIRQ", Kind.RECORDING, VOID, a -> {
            GPIOAccess.wrapperEnableIRQ((int) a[0], (boolean) a[1]);
            return null;
        }, INT, BOOL);
        pin("wrapperIRQEnabled", Kind.FORWARDING, BOOL, a -> GPIOAccess.wrapperIRQEnabled((int) a[0]), INT);
        pin("wrapperGetIRQType", Kind.RECORDING, INT, a -> GPIOAccess.wrapperGetIRQType((int) a[0]), INT);
        pin("wrapperIsPWMRunning", Kind.FORWARDING, BOOL, a -> GPIOAccess.wrapperIsPWMRunning((int) a[0]), INT);
        pin("wrapperIsPinUsable", Kind.FORWARDING, BOOL, a -> GPIOAccess.wrapperIsPinUsable((int) a[0]), INT);
        pin("wrapperIsAccessOk", Kind.FORWARDING, BOOL, a -> GPIOAccess.wrapperIsAccessOk());
        pin("wrapperGetLastResult", Kind.RESULT_CODE, INT, a -> GPIOAccess.wrapperGetLastResult());

        support("wrapperForkSet", INT, a -> GPIOTestSupport.wrapperForkSet((int) a[0], (String) a[1], (String) a[2]),
                INT, STRING, STRING);
        support("wrapperForkStop", VOID, a -> {
            GPIOTestSupport.wrapperForkStop((int) a[0], (String) a[1]);
            return null;
        }, INT, STRING);
        support("wrapperForkInfo", STRING, a -> GPIOTestSupport.wrapperForkInfo((int) a[0], (String) a[1]),
                INT, STRING);
        support("wrapperExecCommand", VOID, a -> {
            GPIOTestSupport.wrapperExecCommand((String) a[0], (String) a[1]);
            return null;
        }, STRING, STRING);
    }

    /** The natives of one class, in declaration order. */
    public static List<Native> of(Class<?> owner) {
        List<Native> natives = new ArrayList<>();
        for (Native n : ALL) {
            if (n.owner == owner) {
                natives.add(n);
            }
        }
        return natives;
    }

    /** The natives of one kind, in declaration order. */
    public static List<Native> ofKind(Kind kind) {
        List<Native> natives = new ArrayList<>();
        for (Native n : ALL) {
            if (n.kind == kind) {
                natives.add(n);
            }
        }
        return natives;
    }

    /** The GPIOAccess natives that call the library: all but the result code's reader. */
    public static List<Native> pinCalls() {
        List<Native> natives = new ArrayList<>();
        for (Native n : of(GPIOAccess.class)) {
            if (n.kind != Kind.RESULT_CODE) {
                natives.add(n);
            }
        }
        return natives;
    }

    public static Native named(String name) {
        for (Native n : ALL) {
            if (n.name.equals(name)) {
                return n;
            }
        }
        throw new IllegalArgumentException("no native " + name);
    }
}
