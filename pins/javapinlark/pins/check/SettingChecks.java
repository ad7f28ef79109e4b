package javapinlark.pins.check;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

import javapinlark.GPIOAccess;

/** 1 the setting: the JVM, the machine, the libraries loaded, native access. */
final class SettingChecks {
    /** The first JDK that warns when a JNI library loads without native access. */
    private static final int RESTRICTS_JNI = 24;

    private SettingChecks() {
    }

    /** False when the binding cannot load at all: then nothing else can run. */
    static boolean run(CheckOptions o, CheckResults r) {
        String jvm = System.getProperty("java.vm.name") + " " + System.getProperty("java.version") + " ("
                + System.getProperty("java.vm.vendor") + ")";
        r.facts.put("jvm", jvm);
        r.info(Groups.SETTING, "jvm", jvm);
        String machine = System.getProperty("os.arch") + ", " + ByteOrder.nativeOrder() + ", "
                + System.getProperty("os.name") + " " + System.getProperty("os.version");
        r.facts.put("machine", machine);
        r.info(Groups.SETTING, "machine", machine);
        r.facts.put("profile", o.profile.facts());
        r.info(Groups.SETTING, "profile", o.profile.summary());
        // Asked before the library loads: a JVM that warns then counts the module as enabled.
        nativeAccess(r);
        try {
            // Loads libjavapinlark.so, and with it libpinlark.so.
            GPIOAccess.wrapperGetLastResult();
        } catch (LinkageError e) {
            r.fail(Groups.SETTING, "libraries", "the binding does not load: " + e.getMessage());
            return false;
        }
        libraries(r);
        boolean access = GPIOAccess.wrapperIsAccessOk();
        r.expect(access, Groups.SETTING, "pin access", access ? "the library reports access to the pins"
                : "the library reports no access to the pins (wrapperIsAccessOk false): permissions, or a driver missing?");
        return true;
    }

    private static void libraries(CheckResults r) {
        List<String> maps;
        try {
            maps = Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.ISO_8859_1);
        } catch (IOException e) {
            r.skip(Groups.SETTING, "libraries", "/proc/self/maps cannot be read: " + e.getMessage());
            return;
        }
        String binding = Maps.loaded(maps, "libjavapinlark.so");
        String vendor = Maps.loaded(maps, "libpinlark.so");
        r.facts.put("libjavapinlark", binding);
        r.facts.put("libpinlark", vendor);
        r.info(Groups.SETTING, "libraries",
                "libjavapinlark.so " + (binding == null ? "not in /proc/self/maps" : "from " + binding)
                        + "; libpinlark.so " + (vendor == null ? "not in /proc/self/maps" : "from " + vendor));
    }

    private static void nativeAccess(CheckResults r) {
        int feature = JvmCommand.feature();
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
            r.pass(Groups.SETTING, "native access", "JDK " + feature + " does not restrict JNI");
        } else if (enabled) {
            r.pass(Groups.SETTING, "native access", "enabled");
        } else {
            r.expect(feature < RESTRICTS_JNI, Groups.SETTING, "native access", "not enabled: JDK " + feature
                    + (feature < RESTRICTS_JNI ? " does not restrict JNI yet"
                            : " warns, and later ones refuse; run java -jar, or --enable-native-access=ALL-UNNAMED"));
        }
    }
}
