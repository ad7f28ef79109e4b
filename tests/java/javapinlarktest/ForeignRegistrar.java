package javapinlarktest;

import javapinlark.NativeLibrary;

/** Registers interrupts through the binding as if {@code target} had declared the native. */
public final class ForeignRegistrar {
    static {
        NativeLibrary.load();
        System.loadLibrary("pinlarktest_jni");
    }

    private ForeignRegistrar() {
    }

    public static native void registerIrq(Class<?> target, int pin, int type, int setting);
}
