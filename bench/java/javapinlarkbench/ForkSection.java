package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.find;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

import javapinlarktestsupport.BenchFork;

/** The test support's fork cycle beside a plain fork of the same JVM, at growing touched heaps. */
final class ForkSection {
    static final int ROUNDS = 61;
    static final int[] TOUCHED_MB = {0, 256, 1024};

    static final String PLAIN = "plain C fork, child exits (bench native)";
    static final String PLAIN_RETURNING = "plain C fork, child exits from Java (bench)";
    static final String SET_STOP = "GPIOTestSupport forkSet + forkStop";

    static byte[][] ballast = new byte[0][];

    /** Forks made in a batch, reaped after it. */
    abstract static class ForkVariant extends Variant {
        final int[] pids = new int[4096];
        int forks;

        ForkVariant(String name) {
            super(name);
        }

        @Override
        public void afterBatch(int reps) {
            for (int i = 0; i < forks; i++) {
                int status = BenchNatives.reap(pids[i]);
                if (status != 0 && status != 128 + 15) {
                    throw new IllegalStateException(name + ": child " + pids[i] + " ended with " + status);
                }
            }
            forks = 0;
        }

        void keep(int pid) {
            if (pid <= 0) {
                throw new IllegalStateException(name + ": fork failed");
            }
            pids[forks++] = pid;
        }
    }

    private ForkSection() {
    }

    static void run(Report report, File outDir) throws Exception {
        Report.Section section = report.section("fork");
        section.heading("Fork: cycle cost beside a plain fork of the same process (children reaped untimed)");
        String pattern = new File(outDir, "fork-%d.rec").getAbsolutePath();
        List<Variant> variants = new ArrayList<>();
        variants.add(new ForkVariant(PLAIN) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    keep(BenchNatives.plainFork());
                }
                return forks;
            }
        });
        variants.add(new ForkVariant(PLAIN_RETURNING) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    int pid = BenchNatives.plainForkReturning();
                    if (pid == 0) {
                        BenchNatives.exitChild();
                    }
                    keep(pid);
                }
                return forks;
            }
        });
        variants.add(new ForkVariant(SET_STOP) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    int pid = BenchFork.forkSet(i, pattern, "bench");
                    if (pid == 0) {
                        BenchNatives.exitChild();
                    }
                    keep(pid);
                    BenchFork.forkStop(i, pattern);
                }
                return forks;
            }
        });
        report.outf("%-16s %10s %-46s %12s %12s %8s %8s %9s", "touched heap", "RSS MB", "variant", "min us/op",
                "median us/op", "reps", "batches", "batch ms");
        for (int mb : TOUCHED_MB) {
            touchHeap(mb);
            long rss = ResourceSection.rssKb() / 1024;
            List<Harness.Stats> stats = Harness.run(variants, ROUNDS, PinlarkBench.MIN_BATCH_NS,
                    PinlarkBench.WARMUP_NS / 2, 0);
            for (Harness.Stats st : stats) {
                report.outf("%-16s %10d %-46s %12.1f %12.1f %8d %8d %9.1f", mb + " MB", rss, st.name, st.minNs / 1e3,
                        st.medianNs / 1e3, st.reps, st.batches, st.shortestBatchMs);
                section.row("rows", Report.fields("touchedHeapMb", mb, "rssMb", rss, "variant", st.name,
                        "minUs", st.minNs / 1e3, "medianUs", st.medianNs / 1e3, "reps", st.reps,
                        "batches", st.batches, "shortestBatchMs", st.shortestBatchMs));
            }
            double ratio = find(stats, SET_STOP).minNs / find(stats, PLAIN).minNs;
            double ratioReturning = find(stats, SET_STOP).minNs / find(stats, PLAIN_RETURNING).minNs;
            report.outf("  forkSet+forkStop / plain fork %.3f, / plain fork whose child exits from Java %.3f", ratio,
                    ratioReturning);
            section.row("ratios", Report.fields("touchedHeapMb", mb, "perPlainFork", ratio,
                    "perPlainForkReturning", ratioReturning));
            report.goal("forkSet+forkStop / plain fork at " + mb + " MB touched heap", ratio, "<=", 1.2, "");
        }
        touchHeap(0);
    }

    /** Holds mb megabytes of Java heap, every page written. */
    static void touchHeap(int mb) {
        ballast = new byte[0][];
        System.gc();
        byte[][] chunks = new byte[mb / 8][];
        for (int i = 0; i < chunks.length; i++) {
            chunks[i] = new byte[8 << 20];
            for (int p = 0; p < chunks[i].length; p += 4096) {
                chunks[i][p] = 1;
            }
        }
        ballast = chunks;
    }
}
