package javapinlark.pins.check;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;
import javapinlarktestsupport.GPIOTestSupport;

/**
 * 2 binding: every native of both classes binds and can be called. Calls
 * that change a pin go to the bad pin, which cannot exist; queries go to the
 * driven pin when one is named. The patterns given to the test support are
 * refused ones, so nothing forks and no file is touched.
 */
final class BindingChecks {
    private static final String REFUSED_PATTERN = "%s";

    private interface Call {
        void run();
    }

    private BindingChecks() {
    }

    static void run(CheckOptions o, CheckResults r) {
        final int bad = o.badPin;
        final int query = o.driven() != null ? o.driven() : bad;
        final Profile p = o.profile;
        Map<String, Call> access = new LinkedHashMap<>();
        access.put("wrapperSetDirection", () -> GPIOAccess.wrapperSetDirection(bad, GPIOAccess.INPUT));
        access.put("wrapperGetDirection", () -> GPIOAccess.wrapperGetDirection(query));
        access.put("wrapperSet", () -> GPIOAccess.wrapperSet(bad, 0));
        access.put("wrapperGet", () -> GPIOAccess.wrapperGet(query));
        access.put("wrapperSetPWM", () -> GPIOAccess.wrapperSetPWM(bad, 1000, 50));
        access.put("wrapperStartPWM", () -> GPIOAccess.wrapperStartPWM(bad));
        access.put("wrapperStopPWM", () -> GPIOAccess.wrapperStopPWM(bad));
        access.put("wrapperGetPWMFreq", () -> GPIOAccess.wrapperGetPWMFreq(query));
        access.put("wrapperGetPWMDuty", () -> GPIOAccess.wrapperGetPWMDuty(query));
        access.put("wrapperSetIRQ", () -> GPIOAccess.wrapperSetIRQ(bad, p.rising, p.irqSetting));
        access.put("wrappetResetIRQ", () -> GPIOAccess.wrappetResetIRQ(bad));
        access.put("wrapperEnableIRQ", () -> GPIOAccess.wrapperEnableIRQ(bad, false));
        access.put("wrapperIRQEnabled", () -> GPIOAccess.wrapperIRQEnabled(query));
        access.put("wrapperGetIRQType", () -> GPIOAccess.wrapperGetIRQType(query));
        access.put("wrapperIsPWMRunning", () -> GPIOAccess.wrapperIsPWMRunning(query));
        access.put("wrapperIsPinUsable", () -> GPIOAccess.wrapperIsPinUsable(query));
        access.put("wrapperIsAccessOk", () -> GPIOAccess.wrapperIsAccessOk());
        access.put("wrapperGetLastResult", () -> GPIOAccess.wrapperGetLastResult());
        check(r, GPIOAccess.class, access, "on pins " + bad + " (changes) and " + query + " (queries)");

        Map<String, Call> support = new LinkedHashMap<>();
        support.put("wrapperForkSet", () -> {
            int pid = GPIOTestSupport.wrapperForkSet(0, REFUSED_PATTERN, null);
            if (pid == 0) {
                // It forked after all: the child must not go on with the check.
                GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
            }
            if (pid != -1) {
                throw new IllegalStateException("forked (pid " + pid + ") for a refused pattern");
            }
        });
        support.put("wrapperForkStop", () -> GPIOTestSupport.wrapperForkStop(0, REFUSED_PATTERN));
        support.put("wrapperForkInfo", () -> {
            String info = GPIOTestSupport.wrapperForkInfo(0, REFUSED_PATTERN);
            if (!"".equals(info)) {
                throw new IllegalStateException("info for a refused pattern was '" + info + "'");
            }
        });
        support.put("wrapperExecCommand", () -> GPIOTestSupport.wrapperExecCommand(null, null));
        check(r, GPIOTestSupport.class, support, "with refused patterns and no command");
    }

    private static void check(CheckResults r, Class<?> c, Map<String, Call> calls, String how) {
        TreeSet<String> declared = new TreeSet<>();
        for (Method m : c.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                declared.add(m.getName());
            }
        }
        List<String> problems = new ArrayList<>();
        for (String name : declared) {
            if (!calls.containsKey(name)) {
                problems.add(name + " has no harmless call known to the check");
            }
        }
        int called = 0;
        for (Map.Entry<String, Call> e : calls.entrySet()) {
            try {
                e.getValue().run();
                called++;
            } catch (UnsatisfiedLinkError ex) {
                problems.add(e.getKey() + " does not bind: " + ex.getMessage());
            } catch (RuntimeException ex) {
                problems.add(e.getKey() + ": " + ex.getMessage());
            }
        }
        String name = c.getSimpleName();
        if (problems.isEmpty()) {
            r.pass(Groups.BINDING, name, "all " + called + " natives bound and called " + how);
        } else {
            r.fail(Groups.BINDING, name, String.join("; ", problems));
        }
    }
}
