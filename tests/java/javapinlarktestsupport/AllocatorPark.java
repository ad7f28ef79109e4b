package javapinlarktestsupport;

/**
 * A thread of this JVM held inside the C library's {@code free()} with the
 * allocator's lock taken, at the next fork (tests/native/AllocatorPark.h).
 * For a moment it has a SIGSEGV handler of its own, which -Xcheck:jni's
 * signal check would report: its JVM runs with -XX:+AllowUserSignalHandlers.
 */
final class AllocatorPark {
    static {
        System.loadLibrary("pinlarktest_jni");
    }

    private AllocatorPark() {
    }

    /**
     * Parks a thread inside free() at the next fork, until the fork returns
     * or waits for it. The fork's child writes {@code c} to {@code report}
     * when its copy of the process has the thread parked (the lock held),
     * else {@code f}. False where this allocator cannot be parked.
     */
    static native boolean armForNextFork(String report);

    /** After the fork: whether the thread was parked; the thread is done. */
    static native boolean end();
}
