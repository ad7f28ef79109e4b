package javapinlark.pins.check;

import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

import javapinlark.IrqListener;

/** A listener that keeps when, on which thread and with which type each interrupt arrived. */
final class IrqRecorder implements IrqListener {
    private final long[] times;
    private final long[] threads;
    private final int[] types;
    private final String[] threadNames;
    private final AtomicInteger count = new AtomicInteger();
    private final Semaphore arrived = new Semaphore(0);
    private int taken;

    IrqRecorder(int capacity) {
        times = new long[capacity];
        threads = new long[capacity];
        types = new int[capacity];
        threadNames = new String[Math.min(capacity, 16)];
    }

    @Override
    public void onInterrupt(int pin, int type) {
        long now = System.nanoTime();
        int i = count.getAndIncrement();
        if (i < times.length) {
            times[i] = now;
            threads[i] = Thread.currentThread().getId();
            types[i] = type;
            if (i < threadNames.length) {
                threadNames[i] = Thread.currentThread().getName();
            }
        }
        arrived.release();
    }

    /** Waits until n interrupts in all have arrived; false at the timeout. */
    boolean await(int n, long timeoutNs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutNs;
        while (taken < n) {
            long left = deadline - System.nanoTime();
            if (left <= 0 || !arrived.tryAcquire(left, TimeUnit.NANOSECONDS)) {
                return false;
            }
            taken++;
        }
        return true;
    }

    /** How many arrived, after the others had time to: for "nothing arrives". */
    int countAfterQuiet(long quietNs) throws InterruptedException {
        await(Integer.MAX_VALUE, quietNs);
        return count.get();
    }

    int count() {
        return count.get();
    }

    // The entries below are read after await() saw them arrive.
    long time(int i) {
        return times[i];
    }

    long thread(int i) {
        return threads[i];
    }

    int type(int i) {
        return types[i];
    }

    String threadName(int i) {
        return threadNames[i];
    }

    /** What came, matched to the edges written; interrupts past the capacity count as unexpected. */
    EdgeSequence matchedTo(int[] edgeTypes, long[] writtenAt, int edges) {
        int n = Math.min(count.get(), times.length);
        EdgeSequence s = EdgeSequence.match(edgeTypes, writtenAt, edges, types, times, n);
        s.unexpected += count.get() - n;
        return s;
    }
}
