package javapinlarkbench;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.foreign.ValueLayout;
import java.lang.invoke.MethodHandle;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The library work of the binding's pin calls done through foreign function
 * downcalls: the same members of libpinlark, and the code stored into the
 * binding's exported lastResult. Built only with a JDK 22+.
 */
public final class FfmPins {
    // Static finals, so the JIT folds the handles into the call sites.
    private static final MethodHandle get;
    private static final MethodHandle set;
    private static final MethodHandle isPinUsable;
    private static final MethodHandle lastResultOf;
    private static final MethodHandle criticalGet;
    private static final MethodHandle criticalSet;
    private static final MethodHandle criticalIsPinUsable;
    private static final MethodHandle criticalLastResultOf;
    private static final MemorySegment lastResult;

    static {
        String libDir = System.getProperty("pinlark.bench.libdir", ".");
        Linker linker = Linker.nativeLinker();
        SymbolLookup board = SymbolLookup.libraryLookup(Path.of(libDir, "libpinlark.so"), Arena.global());
        SymbolLookup binding = SymbolLookup.libraryLookup(Path.of(libDir, "libjavapinlark.so"), Arena.global());
        FunctionDescriptor intOfInt = FunctionDescriptor.of(ValueLayout.JAVA_INT, ValueLayout.JAVA_INT);
        FunctionDescriptor voidOfIntInt = FunctionDescriptor.ofVoid(ValueLayout.JAVA_INT, ValueLayout.JAVA_INT);
        FunctionDescriptor boolOfInt = FunctionDescriptor.of(ValueLayout.JAVA_BOOLEAN, ValueLayout.JAVA_INT);
        FunctionDescriptor intOfNone = FunctionDescriptor.of(ValueLayout.JAVA_INT);
        Linker.Option critical = Linker.Option.critical(false);
        MemorySegment getSym = board.findOrThrow("_ZN10GPIOAccess3getEi");
        MemorySegment setSym = board.findOrThrow("_ZN10GPIOAccess3setEii");
        MemorySegment usableSym = board.findOrThrow("_ZN10GPIOAccess11isPinUsableEi");
        MemorySegment lastSym = board.findOrThrow("_ZN10GPIOAccess13getLastResultEv");
        get = linker.downcallHandle(getSym, intOfInt);
        set = linker.downcallHandle(setSym, voidOfIntInt);
        isPinUsable = linker.downcallHandle(usableSym, boolOfInt);
        lastResultOf = linker.downcallHandle(lastSym, intOfNone);
        criticalGet = linker.downcallHandle(getSym, intOfInt, critical);
        criticalSet = linker.downcallHandle(setSym, voidOfIntInt, critical);
        criticalIsPinUsable = linker.downcallHandle(usableSym, boolOfInt, critical);
        criticalLastResultOf = linker.downcallHandle(lastSym, intOfNone, critical);
        lastResult = binding.findOrThrow("lastResult").reinterpret(4);
    }

    private FfmPins() {
    }

    /** The libraries are found in the directory named by pinlark.bench.libdir. */
    public static List<Variant> variants(int pin) {
        List<Variant> v = new ArrayList<>();
        v.add(new Variant(FfmNames.GET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += ffmGet(pin);
                }
                return s;
            }
        });
        v.add(new Variant(FfmNames.SET) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    ffmSet(pin, i & 1);
                }
                return lastResult.get(ValueLayout.JAVA_INT, 0);
            }
        });
        v.add(new Variant(FfmNames.USABLE) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += ffmIsPinUsable(pin) ? 1 : 0;
                }
                return s;
            }
        });
        v.add(new Variant(FfmNames.CRITICAL_GET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += criticalGet(pin);
                }
                return s;
            }
        });
        v.add(new Variant(FfmNames.CRITICAL_SET) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    criticalSet(pin, i & 1);
                }
                return lastResult.get(ValueLayout.JAVA_INT, 0);
            }
        });
        v.add(new Variant(FfmNames.CRITICAL_USABLE) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += criticalIsPinUsable(pin) ? 1 : 0;
                }
                return s;
            }
        });
        return v;
    }

    static int ffmGet(int pin) {
        try {
            int value = (int) get.invokeExact(pin);
            lastResult.set(ValueLayout.JAVA_INT, 0, (int) lastResultOf.invokeExact());
            return value;
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }

    static void ffmSet(int pin, int value) {
        try {
            set.invokeExact(pin, value);
            lastResult.set(ValueLayout.JAVA_INT, 0, (int) lastResultOf.invokeExact());
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }

    static boolean ffmIsPinUsable(int pin) {
        try {
            return (boolean) isPinUsable.invokeExact(pin);
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }

    static int criticalGet(int pin) {
        try {
            int value = (int) criticalGet.invokeExact(pin);
            lastResult.set(ValueLayout.JAVA_INT, 0, (int) criticalLastResultOf.invokeExact());
            return value;
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }

    static void criticalSet(int pin, int value) {
        try {
            criticalSet.invokeExact(pin, value);
            lastResult.set(ValueLayout.JAVA_INT, 0, (int) criticalLastResultOf.invokeExact());
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }

    static boolean criticalIsPinUsable(int pin) {
        try {
            return (boolean) criticalIsPinUsable.invokeExact(pin);
        } catch (Throwable t) {
            throw new AssertionError(t);
        }
    }
}
