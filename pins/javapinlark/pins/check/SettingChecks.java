package javapinlark.pins.check;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

import javapinlark.GPIOAccess;

/** 1 the setting: the JVM, the machine, the libraries loaded, native access. */
final class SettingChecks {
    static final String GROUP = "1 setting";
    /** The first JDK that warns when a JNI library loads without native access. */
    private static final int RESTRICTS_JNI = 24;

    private SettingChecks() {
    }

    /** False when the binding cannot load at all: then nothing else can run. */
    static boolean run(CheckOptions o, CheckResults r) {
        String jvm = System.getProperty("java.vm.name") + " " + System.getProperty("java.version") + " ("
                + System.getProperty("java.vm.vendor") + ")";
        r.facts.put("jvm", jvm);
        r.info(GROUP, "jvm", jvm);
        String machine = System.getProperty("os.arch") + ", " + ByteOrder.nativeOrder() + ", "
                + System.getProperty("os.name") + " " + System.getProperty("os.version");
        r.facts.put("machine", machine);
        r.info(GROUP, "machine", machine);
        r.facts.put("profile", o.profile.facts());
        r.info(GROUP, "profile", o.profile.summary());
        // Asked before the library loads: a JVM that warns then counts the module as enabled.
        nativeAccess(r);
        try {
            // Loads libjavapinlark.so, and with it libpinlark.so.
            GPIOAccess.wrapperGetLastResult();
        } catch (LinkageError e) {
            r.fail(GROUP, "libraries", "the binding does not load: " + e.getMessage());
            return false;
        }
        libraries(r);
        boolean access = GPIOAccess.wrapperIsAccessOk();
        r.expect(access, GROUP, "pin access", access ? "the library reports access to the pins"
                : "the library reports no access to the pins (wrapperIsAccessOk false): permissions, or a driver missing?");
        return true;
    }

    private static void libraries(CheckResults r) {
        List<String> maps;
        try {
            maps = Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.ISO_8859_1);
        } catch (IOException e) {
            r.skip(GROUP, "libraries", "/proc/self/maps cannot be read: " + e.getMessage());
            return;
        }
        String binding = loaded(maps, "libjavapinlark.so");
        String vendor = loaded(maps, "libpinlark.so");
        r.facts.put("libjavapinlark", binding);
        r.facts.put("libpinlark", vendor);
        r.info(GROUP, "libraries",
                "libjavapinlark.so " + (binding == null ? "not in /proc/self/maps" : "from " + binding)
                        + "; libpinlark.so " + (vendor == null ? "not in /proc/self/maps" : "from " + vendor));
    }

    /** Every path mapped whose file is that library (libpinlark.so.1 too), joined when several. */
    static String loaded(List<String> maps, String library) {
        Set<String> paths = new LinkedHashSet<>();
        for (String line : maps) {
            int slash = line.indexOf('/');
            if (slash < 0) {
                continue;
            }
            String path = line.substring(slash);
            String file = path.substring(path.lastIndexOf('/') + 1);
            if (file.equals(library) || file.startsWith(library + ".")) {
                paths.add(path);
            }
        }
        return paths.isEmpty() ? null : String.join(" and ", paths);
    }

    static int feature() {
        String v = System.getProperty("java.specification.version");
        try {
            return v.startsWith("1.") ? Integer.parseInt(v.substring(2)) : Integer.parseInt(v);
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    private static void nativeAccess(CheckResults r) {
        int feature = feature();
        Boolean enabled = null;
        try {
            Object module = Class.class.getMethod("getModule").invoke(GPIOAccess.class);
            Method m = module.getClass().getMethod("isNativeAccessEnabled");
            enabled = (Boolean) m.invoke(module);
        } catch (ReflectiveOperationException e) {
            // Before JDK 22 there is nothing to ask, and nothing restricted.
        }
        r.facts.put("nativeAccess", enabled);
        if (enabled == null) {
            r.pass(GROUP, "native access", "JDK " + feature + " does not restrict JNI");
        } else if (enabled) {
            r.pass(GROUP, "native access", "enabled");
        } else {
            r.expect(feature < RESTRICTS_JNI, GROUP, "native access", "not enabled: JDK " + feature
                    + (feature < RESTRICTS_JNI ? " does not restrict JNI yet"
                            : " warns, and later ones refuse; run java -jar, or --enable-native-access=ALL-UNNAMED"));
        }
    }
}
