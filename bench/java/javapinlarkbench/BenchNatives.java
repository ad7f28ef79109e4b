package javapinlarkbench;

/** Benchmark-only natives (bench/native/BenchNatives.cpp). */
final class BenchNatives {
    static final int HANDLER_BOARD_ONLY = 0;
    static final int HANDLER_CACHED_ID = 1;
    static final int HANDLER_ATTACH_PER_IRQ = 2;
    /** Stamps the report time, then calls the binding's gpioAccessIrqHandlerFunc. */
    static final int HANDLER_STAMPING_BINDING = 3;
    /** Lookup and call on a global reference: the lookup's own cost. */
    static final int HANDLER_LOOKUP_ON_GLOBAL = 4;
    /** Stamps the report time, then makes the cached-id upcall. */
    static final int HANDLER_STAMPING_CACHED_ID = 5;
    /** The lookup and call inside a pass of the fork gate: the gate's own cost. */
    static final int HANDLER_GATED_LOOKUP = 6;

    static {
        System.loadLibrary("pinlarkbench_jni");
    }

    private BenchNatives() {
    }

    static native void empty();

    static native int floorGet(int pin);

    static native void floorSet(int pin, int value);

    static native boolean floorIsPinUsable(int pin);

    static native int floorGetLastResult();

    /** Keeps target's irqHandlerMethod for the reference handlers; false if it has none. */
    static native boolean prepareUpcalls(Class<?> target);

    /** Registers one of the HANDLER_ kinds on pin with the library; returns its result code. */
    static native int registerHandler(int kind, int pin, int type);

    static native long boardOnlyCount();

    /**
     * Passes of the fork gate in a loop of their own: out gets the shortest
     * batch's ns per call with a pass around the work, and without.
     */
    static native void gatePassLoop(int batches, int perBatch, double[] out);

    /**
     * The interrupt probe (bench/native/IrqProbe.cpp): a thread of its own
     * calls gpioAccessIrqHandlerFunc(pin, rising) in a loop, in batches of
     * perBatch in turn with the floor, the lookup and call made directly on
     * target, and the bench's floor (the same with GetEnv and an exception
     * check). out gets the binding's minimum and median ns per call, the
     * floor's, the bench floor's, and the calls made (every one reaches Java
     * once). False if the probe could not run.
     */
    static native boolean irqProbe(Class<?> target, int pin, int rounds, int perBatch, double[] out);

    /** CLOCK_MONOTONIC ns at which the board last reported to the stamping handler. */
    static native long lastReportNs();

    static native boolean startGenerator(int pin, int type, long periodNs, long count);

    /** Waits for the generator; out gets fired, refused, worst lateness in ns. */
    static native void joinGenerator(long[] out);

    /** Forks; the child exits at once. Returns its pid, for reap(). */
    static native int plainFork();

    /** Forks; 0 in the child, which comes back into Java; the child's pid in the parent. */
    static native int plainForkReturning();

    /** Ends a forked child at once. */
    static native void exitChild();

    /** Waits for a child: its exit status, 128 + signal, or -1. */
    static native int reap(int pid);
}
