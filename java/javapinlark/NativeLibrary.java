package javapinlark;

import java.io.File;

/**
 * Loads the native library {@code javapinlark} once per class loader.
 *
 * <p>By default it is found by name on {@code java.library.path}. The system
 * property {@value #PATH_PROPERTY} gives an absolute path to the library file
 * instead, for deployments that keep it outside the library path.
 */
public final class NativeLibrary {
    /** System property naming the library file by absolute path. */
    public static final String PATH_PROPERTY = "javapinlark.library.path";
    /** Name of the library as {@link System#loadLibrary} takes it. */
    public static final String NAME = "javapinlark";

    private static boolean loaded;

    private NativeLibrary() {
    }

    /**
     * Loads the library unless it is loaded already.
     *
     * @throws UnsatisfiedLinkError naming what was looked for and where
     */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty(PATH_PROPERTY);
        try {
            if (path != null && !path.isEmpty()) {
                if (!new File(path).isAbsolute()) {
                    throw new UnsatisfiedLinkError(PATH_PROPERTY + " must be an absolute path, got '" + path + "'");
                }
                System.load(path);
            } else {
                System.loadLibrary(NAME);
            }
        } catch (UnsatisfiedLinkError e) {
            throw explain(path, e);
        }
        loaded = true;
    }

    /**
     * Interrupts this process did not forward because a fork held them up
     * past the binding's limit (the fork gate, docs/testsupport.md): each
     * was dropped, and the library's thread went on. 0 until one is; a
     * forked child starts again from 0. Loads the library if it is not
     * loaded; calls nothing of the GPIO library.
     *
     * @throws UnsatisfiedLinkError from a library older than the count
     */
    public static long refusedIrqCount() {
        load();
        return wrapperGetRefusedIrqCount();
    }

    private static native long wrapperGetRefusedIrqCount();

    private static UnsatisfiedLinkError explain(String path, UnsatisfiedLinkError cause) {
        String where = path != null && !path.isEmpty()
                ? "the file " + path + " (from -D" + PATH_PROPERTY + ")"
                : "'" + System.mapLibraryName(NAME) + "' on java.library.path=" + System.getProperty("java.library.path")
                        + " (or give its absolute path with -D" + PATH_PROPERTY + "=...)";
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                "cannot load the native library '" + NAME + "': looked for " + where + ": " + cause.getMessage());
        error.initCause(cause);
        return error;
    }
}
