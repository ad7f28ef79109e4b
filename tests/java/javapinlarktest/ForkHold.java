package javapinlarktest;

import javapinlark.NativeLibrary;

/**
 * A fork held up in a fork handler of the test's own, after the binding's
 * fork gate has closed (tests/java/native/ForkHoldJni.cpp).
 */
public final class ForkHold {
    static {
        NativeLibrary.load();
        System.loadLibrary("pinlarktest_jni");
    }

    private ForkHold() {
    }

    /**
     * Installs the handler. Before the process's first interrupt, which
     * installs the gate's: only then does the gate's run first at a fork.
     */
    public static native boolean install();

    /** Forks, held in the handler until {@link #release}; the child exits at once. Its exit status, or -1. */
    public static native int forkHeld();

    /** Until a fork is held in the handler; false after timeoutMs. */
    public static native boolean waitHeld(int timeoutMs);

    /** Lets the held fork go on (by itself it does after 30 s). */
    public static native void release();
}
