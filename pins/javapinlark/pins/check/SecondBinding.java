package javapinlark.pins.check;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import javapinlark.NativeLibrary;

/**
 * Another Java class that registers interrupts: GPIOAccess once more, from
 * the same jar in a class loader of its own. A JVM loads a JNI library into
 * one class loader only, so this one loads a copy of libjavapinlark.so; the
 * copy needs libpinlark.so, which is already loaded, and so shares the
 * board's library with the first. Its registration must take the interrupts
 * from the first class, and the first class's next one take them back.
 */
final class SecondBinding {
    /** Loaded once a process: the copy stays mapped for the JVM's life. */
    private static SecondBinding loaded;

    private final Class<?> access;
    private final Class<?> listener;

    private SecondBinding(Class<?> access, Class<?> listener) {
        this.access = access;
        this.listener = listener;
    }

    /** The file libjavapinlark.so was loaded from, or null when it cannot be told. */
    static String libraryFile() {
        String named = System.getProperty(NativeLibrary.PATH_PROPERTY);
        if (named != null && !named.isEmpty()) {
            return named;
        }
        try {
            String all = Maps.loaded(
                    Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.ISO_8859_1), "libjavapinlark.so");
            return all == null ? null : all.split(" and ")[0];
        } catch (IOException e) {
            return null;
        }
    }

    /** No directory where the copy may be written and mapped as code. */
    static final class NoPlace extends Exception {
        private static final long serialVersionUID = 1L;

        NoPlace(String why) {
            super(why);
        }
    }

    /**
     * Loads the second class with a copy of the library, in the library's
     * own directory or else java.io.tmpdir: a place where code may be
     * mapped, which a noexec mount is not.
     */
    static synchronized SecondBinding load(String library) throws Exception {
        if (loaded != null) {
            return loaded;
        }
        List<String> why = new ArrayList<>();
        Set<Path> tried = new LinkedHashSet<>();
        Path own = Paths.get(library).toAbsolutePath().getParent();
        for (Path dir : new Path[] {own, Paths.get(System.getProperty("java.io.tmpdir"))}) {
            if (dir == null || !tried.add(dir)) {
                continue;
            }
            String noexec = Mounts.noexecMount(dir);
            if (noexec != null) {
                why.add(dir + " is on the noexec mount " + noexec);
            } else if (!Files.isDirectory(dir) || !Files.isWritable(dir)) {
                why.add(dir + " cannot be written to");
            } else {
                try {
                    loaded = loadFrom(library, dir);
                    return loaded;
                } catch (LinkageError | IOException e) {
                    why.add(dir + ": " + e);
                }
            }
        }
        throw new NoPlace("no directory where a copy of " + library + " may be mapped: " + String.join("; ", why));
    }

    private static SecondBinding loadFrom(String library, Path where) throws IOException, ClassNotFoundException {
        Path copy = Files.createTempFile(where, "pins-check-", "-libjavapinlark.so");
        URL jar = GPIOAccess.class.getProtectionDomain().getCodeSource().getLocation();
        String before = System.getProperty(NativeLibrary.PATH_PROPERTY);
        try {
            Files.copy(Paths.get(library), copy, StandardCopyOption.REPLACE_EXISTING);
            System.setProperty(NativeLibrary.PATH_PROPERTY, copy.toAbsolutePath().toString());
            // No parent: the jar's classes are defined anew, not found in the first loader.
            ClassLoader loader = new URLClassLoader(new URL[] {jar}, null);
            Class<?> access = Class.forName(GPIOAccess.class.getName(), true, loader);
            Class<?> listener = Class.forName(IrqListener.class.getName(), true, loader);
            return new SecondBinding(access, listener);
        } finally {
            if (before == null) {
                System.clearProperty(NativeLibrary.PATH_PROPERTY);
            } else {
                System.setProperty(NativeLibrary.PATH_PROPERTY, before);
            }
            // Mapped by now, or never to be.
            Files.deleteIfExists(copy);
        }
    }

    void register(int pin, int type, int setting, IrqListener to) throws ReflectiveOperationException {
        Object forward = Proxy.newProxyInstance(listener.getClassLoader(), new Class<?>[] {listener},
                (proxy, method, args) -> {
                    switch (method.getName()) {
                        case "onInterrupt":
                            to.onInterrupt((Integer) args[0], (Integer) args[1]);
                            return null;
                        case "hashCode":
                            return System.identityHashCode(proxy);
                        case "equals":
                            return proxy == args[0];
                        default:
                            return "listener of the second class";
                    }
                });
        call("setIrqListener", new Class<?>[] {int.class, listener}, pin, forward);
        call("wrapperSetIRQ", new Class<?>[] {int.class, int.class, int.class}, pin, type, setting);
    }

    void clear(int pin) {
        try {
            call("setIrqListener", new Class<?>[] {int.class, listener}, pin, null);
        } catch (ReflectiveOperationException e) {
            // Nothing registered there, nothing to clear.
        }
    }

    private void call(String name, Class<?>[] types, Object... args) throws ReflectiveOperationException {
        Method m = access.getMethod(name, types);
        try {
            m.invoke(null, args);
        } catch (InvocationTargetException e) {
            if (e.getCause() instanceof Error) {
                throw (Error) e.getCause();
            }
            throw e;
        }
    }
}
