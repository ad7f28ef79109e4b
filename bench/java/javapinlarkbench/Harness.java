package javapinlarkbench;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Times variants side by side in one JVM: each is warmed up and sized to
 * batches of at least minBatchNs, then all run round-robin, the order
 * rotated every round, so drift on a shared machine hits all of them alike.
 */
final class Harness {
    static final class Stats {
        final String name;
        final double minNs;
        final double medianNs;
        final int reps;
        final int batches;
        /** The shortest batch, in ms: at least the minimum batch time unless the machine sped up. */
        final double shortestBatchMs;

        Stats(String name, double[] perOp, int reps) {
            this.name = name;
            double[] sorted = perOp.clone();
            Arrays.sort(sorted);
            this.minNs = sorted[0];
            int n = sorted.length;
            this.medianNs = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            this.reps = reps;
            this.batches = n;
            this.shortestBatchMs = minNs * reps / 1e6;
        }
    }

    /** Everything each variant returns ends up here, and is printed at the end. */
    static long sink;

    private Harness() {
    }

    /**
     * warmCalls: short calls of run(16) first, so that run() itself gets
     * compiled normally; with only a few long batches the JIT would have
     * nothing but on-stack replacement of its loop, whose code can differ
     * from one variant to the next.
     */
    static List<Stats> run(List<Variant> variants, int rounds, long minBatchNs, long warmupNs, int warmCalls) {
        int n = variants.size();
        for (Variant v : variants) {
            for (int c = 0; c < warmCalls; c++) {
                sink += v.run(16);
            }
        }
        int[] reps = new int[n];
        for (int i = 0; i < n; i++) {
            reps[i] = calibrate(variants.get(i), minBatchNs, warmupNs);
        }
        double[][] perOp = new double[n][rounds];
        for (int r = 0; r < rounds; r++) {
            for (int k = 0; k < n; k++) {
                int i = (k + r) % n;
                perOp[i][r] = batch(variants.get(i), reps[i]) / (double) reps[i];
            }
        }
        List<Stats> out = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            out.add(new Stats(variants.get(i).name, perOp[i], reps[i]));
        }
        return out;
    }

    private static long batch(Variant v, int reps) {
        v.beforeBatch();
        long t0 = System.nanoTime();
        sink += v.run(reps);
        long dt = System.nanoTime() - t0;
        v.afterBatch(reps);
        return dt;
    }

    /**
     * Warms v for warmupNs and returns a batch size that takes at least
     * 1.5 minBatchNs at the fastest pace seen while warming.
     */
    private static int calibrate(Variant v, long minBatchNs, long warmupNs) {
        int reps = 1;
        long start = System.nanoTime();
        int batches = 0;
        double bestPerOp = Double.MAX_VALUE;
        while (true) {
            long dt = batch(v, reps);
            batches++;
            bestPerOp = Math.min(bestPerOp, dt / (double) reps);
            if (dt < minBatchNs) {
                reps = grow(reps, dt < minBatchNs / 8 ? 4 : 2);
            } else if (System.nanoTime() - start >= warmupNs && batches >= 5) {
                break;
            }
        }
        // With room to spare: the pace after warming is often faster still.
        while (reps * bestPerOp < minBatchNs * 1.5 && reps < Integer.MAX_VALUE) {
            reps = grow(reps, 2);
        }
        return reps;
    }

    private static int grow(int reps, int factor) {
        return reps > Integer.MAX_VALUE / factor ? Integer.MAX_VALUE : reps * factor;
    }
}
