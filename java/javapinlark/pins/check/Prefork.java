package javapinlark.pins.check;

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;

/**
 * The forking JVM's young generation against a child's work. A forked
 * child has no VM thread to run a garbage collection: an allocation that
 * needs one waits for good (a new thread's attach, say, which allocates
 * its Thread object). So the child's path is rehearsed in the parent right
 * after a collection: what all threads allocated meanwhile is the child's
 * need, and it fits when no collection came during it and the young
 * generation's free space after a collection holds it twice over. The
 * parent collects again just before the fork.
 */
final class Prefork {
    private final long allocated;
    private final boolean collectedDuring;
    private final long edenFree;

    private Prefork(long allocated, boolean collectedDuring, long edenFree) {
        this.allocated = allocated;
        this.collectedDuring = collectedDuring;
        this.edenFree = edenFree;
    }

    interface Path {
        void run() throws Exception;
    }

    /** Runs the child's path here after a collection, measuring it. */
    static Prefork rehearse(Path path) throws Exception {
        collect();
        long free = edenFree();
        long collections = collections();
        long before = allocatedByAll();
        path.run();
        long after = allocatedByAll();
        boolean collected = collections() != collections;
        return new Prefork(before < 0 || after < 0 ? -1 : after - before, collected, free);
    }

    /** Just before a fork: a young generation as empty as it gets. */
    static void collect() {
        System.gc();
    }

    /** Whether the child's work fits without a collection, as far as it can be told. */
    boolean fits() {
        return !collectedDuring && (allocated < 0 || edenFree < 0 || 2 * allocated <= edenFree);
    }

    /** "its work allocated 61 KB, young generation 2048 KB free after a collection". */
    String describe() {
        return "its work allocated " + kb(allocated) + (collectedDuring ? ", with a collection" : "")
                + ", young generation " + kb(edenFree) + " free after a collection";
    }

    private static String kb(long bytes) {
        return bytes < 0 ? "an unknown amount" : (bytes + 1023) / 1024 + " KB";
    }

    private static long collections() {
        long n = 0;
        for (GarbageCollectorMXBean g : ManagementFactory.getGarbageCollectorMXBeans()) {
            n += Math.max(0, g.getCollectionCount());
        }
        return n;
    }

    /** The eden's room: capacity less use; -1 when this JVM names no eden. */
    private static long edenFree() {
        for (MemoryPoolMXBean m : ManagementFactory.getMemoryPoolMXBeans()) {
            if (m.getType() == MemoryType.HEAP && m.getName().contains("Eden")) {
                return m.getUsage().getCommitted() - m.getUsage().getUsed();
            }
        }
        return -1;
    }

    /** Bytes all threads have allocated so far; -1 when this JVM does not count them. */
    private static long allocatedByAll() {
        java.lang.management.ThreadMXBean t = ManagementFactory.getThreadMXBean();
        if (!(t instanceof com.sun.management.ThreadMXBean)) {
            return -1;
        }
        com.sun.management.ThreadMXBean hs = (com.sun.management.ThreadMXBean) t;
        if (!hs.isThreadAllocatedMemorySupported() || !hs.isThreadAllocatedMemoryEnabled()) {
            return -1;
        }
        long sum = 0;
        for (long n : hs.getThreadAllocatedBytes(t.getAllThreadIds())) {
            sum += Math.max(0, n);
        }
        return sum;
    }
}
