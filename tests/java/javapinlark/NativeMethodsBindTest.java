package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import javapinlarktest.BoardCalls;
import javapinlarktest.Natives;
import javapinlarktestsupport.GPIOTestSupport;
import pinlarksim.SimulatedBoard;

/** Every native that GPIOAccess declares binds to the library and runs; the catalog of natives is complete. */
class NativeMethodsBindTest {
    private static final String[] EXPECTED = {
        "wrapperEnableIRQ", "wrapperGet", "wrapperGetDirection", "wrapperGetIRQType",
        "wrapperGetLastResult", "wrapperGetPWMDuty", "wrapperGetPWMFreq", "wrapperIRQEnabled",
        "wrapperIsAccessOk", "wrapperIsPWMRunning", "wrapperIsPinUsable", "wrapperSet",
        "wrapperSetDirection", "wrapperSetIRQ", "wrapperSetPWM", "wrapperStartPWM", "wrapperStopPWM",
        "wrappetResetIRQ",
    };

    private static List<Method> natives() {
        return natives(GPIOAccess.class);
    }

    private static List<Method> natives(Class<?> owner) {
        List<Method> natives = new ArrayList<>();
        for (Method m : owner.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                natives.add(m);
            }
        }
        return natives;
    }

    @Test
    void declaresExactlyTheLibrarysEntryPoints() {
        Set<String> names = new TreeSet<>();
        for (Method m : natives()) {
            assertTrue(Modifier.isStatic(m.getModifiers()), m + " must be static");
            names.add(m.getName());
        }
        assertEquals(new TreeSet<>(java.util.Arrays.asList(EXPECTED)), names);
    }

    /** The catalog the other tests loop over holds exactly the declared natives, with their signatures. */
    @Test
    void catalogIsExactlyTheDeclaredNatives() {
        for (Class<?> owner : new Class<?>[] {GPIOAccess.class, GPIOTestSupport.class}) {
            Set<String> declared = new TreeSet<>();
            for (Method m : natives(owner)) {
                declared.add(m.getName() + Arrays.toString(m.getParameterTypes()) + m.getReturnType());
            }
            Set<String> listed = new TreeSet<>();
            for (Natives.Native n : Natives.of(owner)) {
                listed.add(n.name + n.parameters + n.returnType);
            }
            assertEquals(declared, listed, owner.getName());
        }
        assertEquals(natives(GPIOAccess.class).size() + natives(GPIOTestSupport.class).size(), Natives.ALL.size(),
                "a native listed twice");
    }

    @Test
    void everyNativeBindsAndRuns() throws Exception {
        SimulatedBoard.reset();
        for (Natives.Native n : Natives.of(GPIOAccess.class)) {
            long before = BoardCalls.total();
            try {
                // Pin 5 first, then harmless settings: the call must reach the board.
                n.callOnPin(5, 0, 0, () -> false);
            } catch (UnsatisfiedLinkError e) {
                fail(n.name + " failed to bind or run: " + e, e);
            }
            long expectedCalls = n.kind == Natives.Kind.RESULT_CODE ? 0 : 1;
            assertTrue(BoardCalls.total() - before >= expectedCalls,
                    n.name + " did not reach the library");
        }
    }
}
