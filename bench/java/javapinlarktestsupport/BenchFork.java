package javapinlarktestsupport;

/** The benchmarks' way to the package-private fork calls of GPIOTestSupport. */
public final class BenchFork {
    private BenchFork() {
    }

    public static int forkSet(int id, String pattern, String info) {
        return GPIOTestSupport.wrapperForkSet(id, pattern, info);
    }

    public static void forkStop(int id, String pattern) {
        GPIOTestSupport.wrapperForkStop(id, pattern);
    }
}
