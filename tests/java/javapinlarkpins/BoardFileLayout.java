package javapinlarkpins;

/** Byte offsets in a board file of this build, for tests that corrupt one. */
final class BoardFileLayout {
    static {
        System.loadLibrary("pinlarktest_jni");
    }

    private BoardFileLayout() {
    }

    /**
     * magic, version, lockWord, lockOwner, mutex, pwmRunning6, edgePin0; size is the file's
     * length, mutexSize the mutex's. -1 for any other name.
     */
    static native long offset(String part);
}
