package javapinlark.pins.check;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

import javapinlark.NativeLibrary;
import javapinlark.pins.SimControl;

/** The command line of another JVM like this one: its java, its library, the jar's classes. */
final class JvmCommand {
    /** What a JVM may take to start and end, beside its work. */
    static final long START_NS = 30_000_000_000L;

    private JvmCommand() {
    }

    /** The JDK's feature release: 8, 17, 21... (0 when it cannot be read). */
    static int feature() {
        String v = System.getProperty("java.specification.version");
        try {
            return v.startsWith("1.") ? Integer.parseInt(v.substring(2)) : Integer.parseInt(v);
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    /** This JVM's java, with the library where this process found it, running main of the jar. */
    static List<String> of(Class<?> main, List<String> options, List<String> args) {
        return of(main.getName(), options, args);
    }

    /** As {@link #of(Class, List, List)}, for a main class of this jar named. */
    static List<String> of(String main, List<String> options, List<String> args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        cmd.addAll(options);
        if (feature() >= 22) {
            cmd.add("--enable-native-access=ALL-UNNAMED");
        }
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path", ""));
        String named = System.getProperty(NativeLibrary.PATH_PROPERTY);
        if (named != null) {
            cmd.add("-D" + NativeLibrary.PATH_PROPERTY + "=" + named);
        }
        cmd.add("-cp");
        // On the simulated board its classes too, so that codes are named there as here.
        Class<?> board = SimControl.board();
        String jar = jarOf(JvmCommand.class);
        cmd.add(board == null ? jar : jar + File.pathSeparator + jarOf(board));
        cmd.add(main);
        cmd.addAll(args);
        return cmd;
    }

    /** Where the class was loaded from (javapinlark.jar), else this JVM's class path. */
    static String jarOf(Class<?> c) {
        try {
            return java.nio.file.Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (Exception e) {
            return System.getProperty("java.class.path");
        }
    }
}
