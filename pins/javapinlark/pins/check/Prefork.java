package javapinlark.pins.check;

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.util.Map;

/**
 * The forking JVM's young generation against a child's work. A forked
 * child has no VM thread to run a garbage collection: an allocation that
 * needs one waits for good (a new thread's attach, say, which allocates
 * its Thread object). So the child's path is rehearsed in the parent right
 * after a collection, just before the fork: what all threads allocated
 * meanwhile is the child's need, and it fits when no collection came
 * during it and the young generation's free space after a collection
 * holds it twice over.
 *
 * A collection wakes the threads that handle references: the reference
 * handler (which takes the heap's lock for the list the collector left)
 * and the cleaner (whose monitor every new file channel takes). A fork
 * while they work leaves those locks held in the child, so the collection
 * is followed by a wait until they are idle again.
 */
final class Prefork {
    /** How long the settling after a collection may take. */
    static final long SETTLE_MS = 1000;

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

    /** A young generation as empty as it gets, and the threads the collection woke idle again. */
    static void collect() throws InterruptedException {
        ReferenceQueue<Object> q = new ReferenceQueue<>();
        WeakReference<Object> sentinel = new WeakReference<>(new Object(), q);
        System.gc();
        // Enqueued by the reference handler once it took the collector's list.
        q.remove(SETTLE_MS);
        sentinel.clear();
        long deadline = System.nanoTime() + SETTLE_MS * 1_000_000L;
        int idleInRow = 0;
        while (idleInRow < 3 && System.nanoTime() - deadline < 0) {
            idleInRow = referenceThreadsIdle() ? idleInRow + 1 : 0;
            Thread.sleep(2);
        }
    }

    /** The JVM's reference threads each waiting for work, as far as their stacks show. */
    private static boolean referenceThreadsIdle() {
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            String name = e.getKey().getName();
            if (!name.equals("Reference Handler") && !name.equals("Finalizer") && !name.equals("Common-Cleaner")) {
                continue;
            }
            StackTraceElement[] at = e.getValue();
            String top = at.length == 0 ? "" : at[0].getMethodName();
            if (!top.equals("wait") && !top.equals("wait0") && !top.equals("park")
                    && !top.equals("waitForReferencePendingList")) {
                return false;
            }
        }
        return true;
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
