package pinlarksim;

/**
 * Control of the simulated board behind libpinlark, for JVM tests and the
 * demo: drives input levels, raises interrupts, injects failures and reports
 * the calls the GPIO library received. Pin state is the board's, shared by
 * every process on the same board file (see {@link #BOARD_ENVIRONMENT});
 * interrupt registrations are each process's own.
 */
public final class SimulatedBoard {
    /** System property naming the shim library file, instead of java.library.path. */
    public static final String LIBRARY_PATH_PROPERTY = "pinlarksim.library.path";
    public static final String LIBRARY_NAME = "pinlarksim_jni";

    /**
     * Environment variable choosing the board, read once by the native
     * library: {@value #PRIVATE_BOARD} for a board of this process alone,
     * else the path of a board file every process using it shares; unset,
     * the user's default board file.
     */
    public static final String BOARD_ENVIRONMENT = "PINLARKSIM_BOARD";
    public static final String PRIVATE_BOARD = "private";

    public static final int PIN_COUNT = 32;

    // Result codes, as the GPIO library's getLastResult() reports them.
    public static final int OK = 0;
    public static final int BAD_PIN = 1;
    public static final int PIN_UNUSABLE = 2;
    public static final int WRONG_DIRECTION = 3;
    public static final int BAD_ARGUMENT = 4;
    public static final int NOT_CONFIGURED = 5;
    public static final int BUSY = 6;
    public static final int NO_ACCESS = 7;

    // GPIO library operations, for lastCallOp(), callCount() and forceReturn().
    public static final int OP_SET_DIRECTION = 0;
    public static final int OP_GET_DIRECTION = 1;
    public static final int OP_SET = 2;
    public static final int OP_GET = 3;
    public static final int OP_SET_PWM = 4;
    public static final int OP_START_PWM = 5;
    public static final int OP_STOP_PWM = 6;
    public static final int OP_GET_PWM_FREQ = 7;
    public static final int OP_GET_PWM_DUTY = 8;
    public static final int OP_IS_PWM_RUNNING = 9;
    public static final int OP_SET_IRQ = 10;
    public static final int OP_RESET_IRQ = 11;
    public static final int OP_ENABLE_IRQ = 12;
    public static final int OP_IRQ_ENABLED = 13;
    public static final int OP_GET_IRQ_TYPE = 14;
    public static final int OP_IS_PIN_USABLE = 15;
    public static final int OP_IS_ACCESS_OK = 16;
    public static final int OP_GET_LAST_RESULT = 17;
    /** Number of operations; also lastCallOp() when nothing was called since reset(). */
    public static final int OP_COUNT = 18;

    public static final int DIR_INPUT = 0;
    public static final int DIR_OUTPUT = 1;

    public static final int IRQ_NONE = 0;
    public static final int IRQ_RISING = 1;
    public static final int IRQ_FALLING = 2;
    public static final int IRQ_BOTH = 3;

    // Faults a board check must catch, for setFaults() as a mask (see setFaults).
    public static final int FAULT_DROP_IRQS = 1;
    public static final int FAULT_WRONG_RESULT = 2;
    public static final int FAULT_NOT_FORK_SAFE = 4;
    public static final int FAULT_HANDLER_ON_CALLER = 8;
    public static final int FAULT_WRONG_TYPES = 16;
    public static final int FAULT_CHILD_HANDLER_BLOCKS = 32;
    public static final int FAULT_DROP_AND_DUPLICATE = 64;

    static {
        load();
    }

    private SimulatedBoard() {
    }

    private static void load() {
        String path = System.getProperty(LIBRARY_PATH_PROPERTY);
        try {
            if (path != null && !path.isEmpty()) {
                System.load(path);
            } else {
                System.loadLibrary(LIBRARY_NAME);
            }
        } catch (UnsatisfiedLinkError e) {
            String looked = path != null && !path.isEmpty()
                    ? path + " (from " + LIBRARY_PATH_PROPERTY + ")"
                    : System.mapLibraryName(LIBRARY_NAME) + " in java.library.path="
                            + System.getProperty("java.library.path")
                            + " (set " + LIBRARY_PATH_PROPERTY + " to load a file instead)";
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                    "cannot load the simulated board's JNI library: looked for " + looked
                            + ": " + e.getMessage());
            error.initCause(e);
            throw error;
        }
    }

    /** Power-on state; waits for queued interrupts to be delivered first. */
    public static native void reset();

    public static native boolean isReserved(int pin);

    /** Level (0 or 1) on an input pin; a matching edge raises an interrupt. */
    public static native boolean driveInput(int pin, int level);

    /** Any int type is passed through to the handler as is. */
    public static native boolean fireIrq(int pin, int type);

    public static native boolean fireIrqBurst(int pin, int type, long count);

    /**
     * {@code countEach} interrupts from each of {@code threads} (1..64) new threads at once,
     * handlers running concurrently; returns when all threads have ended, with the number
     * handed to a handler, or -1 for bad arguments.
     */
    public static native long fireIrqBurstOn(int threads, int pin, int type, long countEach);

    /** Negative timeout: no limit. False when not idle in time, or inside a handler. */
    public static native boolean waitIdle(int timeoutMs);

    public static native long deliveredIrqs();

    /** Kernel thread id of the interrupt thread, 0 when none runs. */
    public static native long irqThreadId();

    public static native void endIrqThread();

    /** Unknown ops are ignored. */
    public static native void forceReturn(int op, long raw);

    public static native void clearForced();

    public static native void setFailure(int code);

    public static native void setAccessOk(boolean ok);

    public static native int lastCallOp();

    public static native int lastCallPin();

    /** Argument 0..2 of the last call; 0 for any other index. */
    public static native long lastCallArg(int index);

    /** The last call in one snapshot: {op, pin, arg0, arg1, arg2}. */
    public static native long[] lastCall();

    /** -1 for an unknown op. */
    public static native long callCount(int op);

    /** Debounce in microseconds that setIrq stored for the pin; -1 for a bad pin. */
    public static native long irqDebounceUs(int pin);

    /**
     * Edges of other processes on the board file that this process could
     * not keep up with since reset(); 0 on a private board.
     */
    public static native long lostEdges();

    /**
     * Wires output {@code out} to input {@code in}: {@code in} follows {@code out}'s level
     * whenever {@code out} is an output, edges and interrupts included, for every process on
     * the board file. False for a bad or reserved pin, or out == in; reset() removes wires.
     */
    public static native boolean wire(int out, int in);

    /** False when {@code in} was not wired from {@code out}. */
    public static native boolean unwire(int out, int in);

    /** The output {@code in} follows; -1 for none or a bad pin. */
    public static native int wiredFrom(int in);

    /**
     * The process id whose registration of {@code pin}'s interrupt came last, on the board
     * file any process of it; 0 for none, a bad pin, or a process that has ended.
     */
    public static native long irqOwner(int pin);

    /**
     * Injects faults, a mask of FAULT_* (others ignored), until reset(): interrupts dropped;
     * a wrong result code (failed ops report OK, good ones BAD_ARGUMENT); no fork handling,
     * so a forked child's board may hang or stay silent; handlers called on the thread that
     * raised the interrupt; rising and falling reported swapped; a fork child handler that
     * blocks for good, so a forked child never returns from fork; from the 40th interrupt on,
     * every tenth reported twice and the next lost, so that the count stays right.
     */
    public static native void setFaults(int mask);

    public static native int faults();

    /** The board file this process uses; empty on a private board. */
    public static native String boardFile();

    /**
     * Why the board file asked for ({@link #BOARD_ENVIRONMENT}, or the default one) is not
     * the board in use, naming the file; empty when it is, or when a private board was asked
     * for. The library gives a board file up for a private board when it cannot use it, at
     * the first call or later, when its lock cannot be had.
     */
    public static native String boardFileRefusal();
}
