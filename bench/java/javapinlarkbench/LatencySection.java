package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.RISING;
import static javapinlarkbench.PinlarkBench.check;

import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.util.Arrays;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicInteger;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import pinlarksim.SimulatedBoard;

/**
 * Report-to-listener latency of interrupts from an open-loop generator, on a
 * quiet JVM and beside an allocating thread; writes the latency-*.dat files
 * scripts/bench.sh draws.
 */
final class LatencySection {
    static final int IRQS = PinlarkBench.QUICK ? 100_000 : 1_000_000;
    static final long PERIOD_NS = 5_000L;  // 200 000 interrupts/s

    /** Keeps report-to-arrival times; written only by the interrupt thread. */
    static final class LatencyListener implements IrqListener {
        long[] samples = new long[0];
        int n;
        final AtomicInteger published = new AtomicInteger();

        void reset(int capacity) {
            samples = new long[capacity];
            n = 0;
            published.set(0);
        }

        @Override
        public void onInterrupt(int pin, int type) {
            long arrived = System.nanoTime();
            long reported = BenchNatives.lastReportNs();
            if (n < samples.length) {
                samples[n] = arrived - reported;
            }
            n++;
            published.lazySet(n);
        }
    }

    static final LatencyListener listener = new LatencyListener();
    static volatile boolean allocating;
    static volatile long allocSink;

    private LatencySection() {
    }

    static void run(Report report, File outDir) throws Exception {
        InterruptSection.setup();
        GPIOAccess.setIrqListener(PinlarkBench.PIN_LATENCY, listener);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_STAMPING_BINDING, PinlarkBench.PIN_LATENCY,
                RISING) == 0, "latency pin");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_LATENCY_CACHED, listener);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_STAMPING_CACHED_ID, PinlarkBench.PIN_LATENCY_CACHED,
                RISING) == 0, "cached latency pin");
        Report.Section section = report.section("latency");
        section.heading(String.format(Locale.ROOT, "Interrupt latency: %d interrupts at %d/s (open loop), board"
                + " report -> irqHandlerMethod's listener, CLOCK_MONOTONIC", IRQS, 1_000_000_000L / PERIOD_NS));
        section.put("interrupts", IRQS);
        section.put("perSecond", 1_000_000_000L / PERIOD_NS);
        report.outf("%-24s %9s %9s %9s %9s %10s %9s %9s %12s", "run", "p50 ns", "p90 ns", "p99 ns", "p99.9 ns",
                "max ns", "arrived", "lost", "gen late ns");
        // A short untimed run warms the path first.
        measure(report, null, "warm-up (not counted)", PinlarkBench.PIN_LATENCY, Math.min(IRQS, 50_000), null);
        measure(report, null, "warm-up (not counted)", PinlarkBench.PIN_LATENCY_CACHED, Math.min(IRQS, 50_000),
                null);
        long[] quiet = measure(report, section, "quiet", PinlarkBench.PIN_LATENCY, IRQS,
                new File(outDir, "latency-quiet.dat"));
        // The same on the cached-id upcall: what of the latency is the JVM's and the machine's.
        measure(report, section, "quiet, cached id (bench)", PinlarkBench.PIN_LATENCY_CACHED, IRQS,
                new File(outDir, "latency-cached.dat"));
        long[] busy;
        Thread allocator = new Thread(LatencySection::allocateHard, "bench-allocator");
        allocating = true;
        allocator.start();
        try {
            busy = measure(report, section, "beside an allocating thread", PinlarkBench.PIN_LATENCY, IRQS,
                    new File(outDir, "latency-alloc.dat"));
        } finally {
            allocating = false;
            allocator.join();
        }
        report.goal("latency quiet p50 (us)", quiet[0] / 1e3, "<=", 0.5, "us");
        report.goal("latency quiet p99 (us)", quiet[2] / 1e3, "<=", 2, "us");
        report.goal("latency quiet lost of " + IRQS, quiet[5], "<=", 0, "");
        report.out("(beside the allocating thread, p99.9 " + busy[3] + " ns, max " + busy[4] + " ns: no goal)");
    }

    /**
     * Runs count interrupts on pin; prints a row and adds it to section
     * unless section is null (a warm-up). Returns p50, p90, p99, p99.9, max, lost.
     */
    static long[] measure(Report report, Report.Section section, String label, int pin, int count, File data)
            throws IOException {
        listener.reset(count);
        long[] gen = new long[3];
        check(BenchNatives.startGenerator(pin, RISING, PERIOD_NS, count), "generator");
        BenchNatives.joinGenerator(gen);
        SimulatedBoard.waitIdle(-1);
        int arrived = listener.published.get();
        long[] s = Arrays.copyOf(listener.samples, Math.min(arrived, count));
        Arrays.sort(s);
        long lost = count - arrived;
        long[] r = {pct(s, 0.5), pct(s, 0.9), pct(s, 0.99), pct(s, 0.999), s.length == 0 ? -1 : s[s.length - 1],
            lost};
        if (section != null) {
            report.outf("%-24s %9d %9d %9d %9d %10d %9d %9d %12d", label.length() > 24 ? label.substring(0, 24) : label,
                    r[0], r[1], r[2], r[3], r[4], arrived, lost, gen[2]);
            if (gen[1] != 0) {
                report.out("  the board refused " + gen[1] + " interrupts");
            }
            section.row("runs", Report.fields("run", label, "p50Ns", r[0], "p90Ns", r[1], "p99Ns", r[2],
                    "p999Ns", r[3], "maxNs", r[4], "arrived", arrived, "lost", lost, "refused", gen[1],
                    "generatorLateNs", gen[2]));
        }
        if (data != null) {
            writeCcdf(s, data);
        }
        return r;
    }

    static long pct(long[] sorted, double p) {
        if (sorted.length == 0) {
            return -1;
        }
        return sorted[(int) Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
    }

    /** Latency against the share of interrupts slower than it, on log-spaced latencies. */
    static void writeCcdf(long[] sorted, File file) throws IOException {
        try (PrintWriter w = new PrintWriter(file, "UTF-8")) {
            w.println("# latency_ns share_slower");
            int n = sorted.length;
            int i = 0;
            for (double x = 10; n > 0 && x <= sorted[n - 1] * 1.05; x *= 1.05) {
                while (i < n && sorted[i] <= x) {
                    i++;
                }
                if (i < n) {
                    w.printf(Locale.ROOT, "%.1f %.9g%n", x, (n - i) / (double) n);
                }
            }
        }
    }

    static void allocateHard() {
        Object[] keep = new Object[1 << 14];
        long s = 0;
        int i = 0;
        while (allocating) {
            byte[] b = new byte[32 + (i & 1023)];
            b[0] = (byte) i;
            keep[i & (keep.length - 1)] = b;
            s += b.length;
            i++;
        }
        allocSink = s;
    }
}
