package javapinlark.pins.check;

import java.util.Arrays;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/**
 * 5 interrupts: burst. Edges one after the other, each written once the one
 * before arrived or was given up on, for the latency from the write to the
 * listener. An edge is given up on after 50 times the typical latency so far
 * (a moving average; 10 ms to 250 ms), and the burst as a whole has one
 * bound: a board that loses edges costs milliseconds each, not seconds. An
 * edge given up on that comes later is not lost: after the burst's quiet
 * time, the interrupts are matched to the edges in order (EdgeSequence),
 * and only the exact sequence passes.
 */
final class BurstCheck {
    private static final long EDGE_MIN_NS = 10_000_000L;
    private static final long EDGE_MAX_NS = 250_000_000L;
    /** The burst gives up after so many lost edges in a row. */
    private static final int GIVE_UP = 20;

    private final CheckOptions o;
    private final CheckResults r;
    private final PinCalls c;
    private final Profile p;

    /** c: the calls of a preparation that left OUT at 0 and IN an input, its interrupt reset. */
    BurstCheck(CheckOptions o, CheckResults r, PinCalls c) {
        this.o = o;
        this.r = r;
        this.c = c;
        this.p = o.profile;
    }

    /** The bound of a burst of n edges, beside the quiet time after it. */
    static long boundNs(int n) {
        return 2_000_000_000L + n * 2_000_000L;
    }

    void run() throws InterruptedException {
        int n = o.burst;
        if (n == 0) {
            r.skip(Groups.INTERRUPTS, "burst", "--burst 0");
            return;
        }
        int in = o.loopIn;
        // Room for every edge twice: a duplicating board's extra ones are judged too.
        IrqRecorder rec = new IrqRecorder(2 * n + 16);
        int[] edgeTypes = new int[n];
        long[] writtenAt = new long[n];
        GPIOAccess.setIrqListener(in, rec);
        c.setIrq(in, p.both, p.irqSetting);
        long[] latencies = new long[n];
        int measured = 0;
        int inRow = 0;
        int written = 0;
        int level = 0;
        long typical = 0;
        long start = System.nanoTime();
        long deadline = start + boundNs(n);
        boolean outOfTime = false;
        for (int i = 0; i < n && inRow < GIVE_UP && c.ok(); i++) {
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                outOfTime = true;
                break;
            }
            int before = rec.count();
            long t = System.nanoTime();
            level ^= 1;
            edgeTypes[written] = level == 1 ? p.rising : p.falling;
            writtenAt[written] = t;
            c.set(o.loopOut, level);
            written++;
            long wait = Math.min(left, Math.max(EDGE_MIN_NS, Math.min(EDGE_MAX_NS, 50 * typical)));
            if (rec.await(before + 1, wait) && before < n) {
                long latency = rec.time(before) - t;
                latencies[measured++] = latency;
                typical = typical == 0 ? latency : (9 * typical + latency) / 10;
                inRow = 0;
            } else {
                inRow++;
            }
        }
        long tookNs = System.nanoTime() - start;
        int got = rec.countAfterQuiet(Loopback.QUIET_NS);
        EdgeSequence seq = rec.matchedTo(edgeTypes, writtenAt, written);
        int lost = seq.lost;
        if (!c.ok()) {
            r.fail(Groups.INTERRUPTS, "burst", c.problem());
            return;
        }
        long[] l = Arrays.copyOf(latencies, measured);
        Arrays.sort(l);
        String figures = measured == 0 ? "no latency measured"
                : "write to listener p50 " + Text.micros(percentile(l, 50)) + ", p99 "
                        + Text.micros(percentile(l, 99)) + ", max " + Text.micros(l[l.length - 1]);
        r.facts.put("burstEdges", written);
        r.facts.put("burstLost", lost);
        if (measured > 0) {
            r.facts.put("burstP50Ns", percentile(l, 50));
            r.facts.put("burstP99Ns", percentile(l, 99));
            r.facts.put("burstMaxNs", l[l.length - 1]);
        }
        r.facts.put("burstSeconds", tookNs / 1e9);
        String gaveUp = written == n ? ""
                : outOfTime ? String.format(" (stopped at its bound of %.1f s)", boundNs(n) / 1e9)
                        : " (gave up after " + GIVE_UP + " lost in a row)";
        r.facts.put("burstInterrupts", got);
        r.facts.put("burstDuplicated", seq.duplicated);
        r.facts.put("burstWrongType", seq.wrongType);
        r.facts.put("burstOutOfOrder", seq.outOfOrder);
        String seen = written + " edges in " + String.format("%.2f", tookNs / 1e9) + " s, " + got + " interrupts: "
                + seq.describe() + gaveUp + "; " + figures;
        r.expect(seq.exact() && written == n, Groups.INTERRUPTS, "burst", seen);
    }

    static long percentile(long[] sorted, int pct) {
        int i = (int) Math.ceil(pct / 100.0 * sorted.length) - 1;
        return sorted[Math.max(0, Math.min(sorted.length - 1, i))];
    }
}
