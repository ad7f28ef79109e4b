package javapinlark;

import java.util.concurrent.ConcurrentHashMap;

/**
 * The board's GPIO pins, through the native GPIO access library.
 *
 * <p>Every {@code wrapper...} method hands its arguments to the library
 * unchanged: pin numbers and settings are not checked here, and failures are
 * not thrown. The setters, {@link #wrapperGet}, {@link #wrapperGetDirection}
 * and {@link #wrapperGetIRQType} store the library's result code of that
 * call, which {@link #wrapperGetLastResult} reads back; the other queries
 * leave it as it was. The code is one value for the whole process.
 *
 * <p>Interrupts registered with {@link #wrapperSetIRQ} arrive in
 * {@link #irqHandlerMethod} on the library's interrupt thread, which passes
 * them to the {@link IrqListener} set for the pin.
 */
public final class GPIOAccess {
    /** Direction values as the binding passes them to the library. */
    public static final boolean INPUT = false;
    public static final boolean OUTPUT = true;

    private static final ConcurrentHashMap<Integer, IrqListener> LISTENERS = new ConcurrentHashMap<>();
    private static volatile Thread.UncaughtExceptionHandler listenerErrors;

    static {
        NativeLibrary.load();
    }

    private GPIOAccess() {
    }

    public static native void wrapperSetDirection(int pin, boolean direction);

    public static native boolean wrapperGetDirection(int pin);

    public static native void wrapperSet(int pin, int value);

    public static native int wrapperGet(int pin);

    /** Settings go to the library in the order given. */
    public static native void wrapperSetPWM(int pin, int first, int second);

    public static native void wrapperStartPWM(int pin);

    public static native void wrapperStopPWM(int pin);

    public static native int wrapperGetPWMFreq(int pin);

    public static native int wrapperGetPWMDuty(int pin);

    /**
     * Registers the library's interrupt on {@code pin}. From then on the
     * interrupts of every registered pin are delivered to
     * {@code irqHandlerMethod} of the class that registered last.
     *
     * @param setting handed to the library as its {@code long} setting
     */
    public static native void wrapperSetIRQ(int pin, int type, int setting);

    /** Resets the pin's interrupt. The name is spelled as the library's users know it. */
    public static native void wrappetResetIRQ(int pin);

    public static native void wrapperEnableIRQ(int pin, boolean enable);

    public static native boolean wrapperIRQEnabled(int pin);

    public static native int wrapperGetIRQType(int pin);

    public static native boolean wrapperIsPWMRunning(int pin);

    public static native boolean wrapperIsPinUsable(int pin);

    public static native boolean wrapperIsAccessOk();

    /** The library's result code of the latest recording call on any thread; 0 before the first. */
    public static native int wrapperGetLastResult();

    /**
     * Sets the listener for interrupts on {@code pin}, replacing any earlier
     * one; {@code null} removes it. Independent of {@link #wrapperSetIRQ}:
     * set the listener first so that no early interrupt is missed.
     */
    public static void setIrqListener(int pin, IrqListener listener) {
        if (listener == null) {
            LISTENERS.remove(pin);
        } else {
            LISTENERS.put(pin, listener);
        }
    }

    /** Sets the listener, then registers the interrupt with the library. */
    public static void registerIrq(int pin, int type, int setting, IrqListener listener) {
        setIrqListener(pin, listener);
        wrapperSetIRQ(pin, type, setting);
    }

    /**
     * Receives what listeners throw; by default it is printed to standard
     * error. Either way the interrupt thread goes on with the next interrupt.
     */
    public static void setListenerErrorHandler(Thread.UncaughtExceptionHandler handler) {
        listenerErrors = handler;
    }

    /** Called by the native library for every interrupt it forwards. */
    static void irqHandlerMethod(int pin, int type) {
        IrqListener listener = LISTENERS.get(pin);
        if (listener == null) {
            return;
        }
        try {
            listener.onInterrupt(pin, type);
        } catch (Throwable t) {
            reportListenerError(t);
        }
    }

    private static void reportListenerError(Throwable t) {
        Thread.UncaughtExceptionHandler handler = listenerErrors;
        try {
            if (handler != null) {
                handler.uncaughtException(Thread.currentThread(), t);
            } else {
                System.err.println("javapinlark: interrupt listener threw " + t);
                t.printStackTrace();
            }
        } catch (Throwable ignored) {
            // A failing error handler must not stop interrupt delivery either.
        }
    }
}
