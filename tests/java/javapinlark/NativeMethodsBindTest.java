package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import javapinlarktest.BoardCalls;
import pinlarksim.SimulatedBoard;

/** Every native that GPIOAccess declares binds to the library and runs. */
class NativeMethodsBindTest {
    private static final String[] EXPECTED = {
        "wrapperEnableIRQ", "wrapperGet", "wrapperGetDirection", "wrapperGetIRQType",
        "wrapperGetLastResult", "wrapperGetPWMDuty", "wrapperGetPWMFreq", "wrapperIRQEnabled",
        "wrapperIsAccessOk", "wrapperIsPWMRunning", "wrapperIsPinUsable", "wrapperSet",
        "wrapperSetDirection", "wrapperSetIRQ", "wrapperSetPWM", "wrapperStartPWM", "wrapperStopPWM",
        "wrappetResetIRQ",
    };

    private static List<Method> natives() {
        List<Method> natives = new ArrayList<>();
        for (Method m : GPIOAccess.class.getDeclaredMethods()) {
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

    @Test
    void everyNativeBindsAndRuns() throws Exception {
        SimulatedBoard.reset();
        for (Method m : natives()) {
            Object[] args = new Object[m.getParameterCount()];
            Class<?>[] types = m.getParameterTypes();
            for (int i = 0; i < args.length; i++) {
                // Pin 5 first, then harmless settings: the call must reach the board.
                args[i] = types[i] == boolean.class ? (Object) Boolean.FALSE : (Object) (i == 0 ? 5 : 0);
            }
            long before = BoardCalls.total();
            try {
                m.invoke(null, args);
            } catch (java.lang.reflect.InvocationTargetException e) {
                fail(m.getName() + " failed to bind or run: " + e.getCause(), e.getCause());
            }
            long expectedCalls = m.getName().equals("wrapperGetLastResult") ? 0 : 1;
            assertTrue(BoardCalls.total() - before >= expectedCalls,
                    m.getName() + " did not reach the library");
        }
    }
}
