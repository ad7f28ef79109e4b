package javapinlarkbench;

import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import pinlarksim.SimulatedBoard;

/**
 * The binding's figures beside their limits, in one JVM on the simulated
 * board. Properties: pinlark.bench.out (directory for results.txt and the
 * latency data), pinlark.bench.libdir (where libpinlark.so and
 * libjavapinlark.so are, for the foreign function variants),
 * pinlark.bench.quick=true (fewer rounds and interrupts, for a smoke run).
 */
public final class PinlarkBench {
    static final int OUT_PIN = 6;
    static final int PIN_BINDING = 20;
    static final int PIN_CACHED = 21;
    static final int PIN_NAIVE = 22;
    static final int PIN_BOARD_ONLY = 23;
    static final int PIN_LATENCY = 24;
    static final int PIN_LATENCY_CACHED = 27;
    static final int PIN_LOOKUP = 25;
    static final int RISING = SimulatedBoard.IRQ_RISING;

    static final boolean QUICK = Boolean.getBoolean("pinlark.bench.quick");
    static final int PIN_ROUNDS = QUICK ? 15 : 151;
    static final int IRQ_ROUNDS = QUICK ? 15 : 81;
    static final long MIN_BATCH_NS = 5_000_000L;
    static final long IRQ_MIN_BATCH_NS = 10_000_000L;
    static final long WARMUP_NS = QUICK ? 200_000_000L : 500_000_000L;
    static final int LATENCY_IRQS = QUICK ? 100_000 : 1_000_000;
    static final long LATENCY_PERIOD_NS = 5_000L;  // 200 000 interrupts/s
    static final int GROWTH_IRQS = 1_000_000;
    static final int FORK_ROUNDS = 61;

    private static final StringBuilder report = new StringBuilder();
    private static final List<String> goals = new ArrayList<>();

    private PinlarkBench() {
    }

    static void out(String s) {
        System.out.println(s);
        report.append(s).append('\n');
    }

    static void outf(String format, Object... args) {
        out(String.format(Locale.ROOT, format, args));
    }

    static void goal(String what, double value, String op, double target, String unit) {
        boolean met = op.equals("<=") ? value <= target : value >= target;
        goals.add(String.format(Locale.ROOT, "%-6s %-58s %10.3f %s %s %s", met ? "met" : "MISSED",
                what, value, op, fmt(target), unit).trim());
    }

    static String fmt(double d) {
        return d == Math.rint(d) && Math.abs(d) < 1e15 ? String.valueOf((long) d) : String.valueOf(d);
    }

    public static void main(String[] args) throws Exception {
        File outDir = new File(System.getProperty("pinlark.bench.out", "."));
        outDir.mkdirs();
        header();

        SimulatedBoard.reset();
        GPIOAccess.wrapperSetDirection(OUT_PIN, GPIOAccess.OUTPUT);
        check(GPIOAccess.wrapperGetLastResult() == SimulatedBoard.OK, "pin " + OUT_PIN + " as output");

        String only = System.getProperty("pinlark.bench.only", "");
        if (only.isEmpty() || only.contains("pins")) {
            pinCalls();
        }
        if (only.isEmpty() || only.contains("irq")) {
            irqThroughput();
        }
        // Both before the latency runs, whose allocating thread leaves the heap touched.
        if (only.isEmpty() || only.contains("growth")) {
            growth();
        }
        if (only.isEmpty() || only.contains("fork")) {
            fork(outDir);
        }
        if (only.isEmpty() || only.contains("latency")) {
            latency(outDir);
        }

        out("");
        out("== Goals (ratios of minimums within this run)");
        for (String g : goals) {
            out(g);
        }
        out("");
        out("sink " + Harness.sink);
        Files.write(new File(outDir, "results.txt").toPath(), report.toString().getBytes(StandardCharsets.UTF_8));
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException("benchmark setup failed: " + what);
        }
    }

    static void header() throws IOException {
        out("javapinlark benchmarks");
        out("date      " + java.time.Instant.now());
        out("cpus      " + Runtime.getRuntime().availableProcessors() + " (" + cpuModel() + ")");
        out("jvm       " + System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version")
                + " (" + System.getProperty("java.home") + ")");
        out("jvm args  " + ManagementFactory.getRuntimeMXBean().getInputArguments());
        out("os        " + System.getProperty("os.name") + " " + System.getProperty("os.version")
                + " " + System.getProperty("os.arch"));
        if (QUICK) {
            out("QUICK run: fewer rounds and interrupts than the full run");
        }
    }

    static String cpuModel() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/cpuinfo"))) {
            if (line.startsWith("model name")) {
                return line.substring(line.indexOf(':') + 1).trim();
            }
        }
        return "unknown";
    }

    static void table(String title, List<Harness.Stats> stats, boolean perSecond) {
        out("");
        out("== " + title);
        if (perSecond) {
            outf("%-46s %12s %12s %14s %8s %8s %9s", "variant", "min ns/op", "median ns/op", "M/s (at min)",
                    "reps", "batches", "batch ms");
        } else {
            outf("%-46s %12s %12s %8s %8s %9s", "variant", "min ns/op", "median ns/op", "reps", "batches",
                    "batch ms");
        }
        for (Harness.Stats s : stats) {
            if (perSecond) {
                outf("%-46s %12.1f %12.1f %14.3f %8d %8d %9.1f", s.name, s.minNs, s.medianNs, 1e3 / s.minNs,
                        s.reps, s.batches, s.shortestBatchMs);
            } else {
                outf("%-46s %12.2f %12.2f %8d %8d %9.1f", s.name, s.minNs, s.medianNs, s.reps, s.batches,
                        s.shortestBatchMs);
            }
        }
        out("(batch ms: the shortest timed batch of the row)");
    }

    static Harness.Stats find(List<Harness.Stats> stats, String name) {
        for (Harness.Stats s : stats) {
            if (s.name.equals(name)) {
                return s;
            }
        }
        return null;
    }

    // ---------------------------------------------------------------- pin calls

    static final String EMPTY = "jni: empty static native";
    static final String FLOOR_GET = "floor: get+getLastResult (bench native)";
    static final String FLOOR_SET = "floor: set+getLastResult (bench native)";
    static final String FLOOR_USABLE = "floor: isPinUsable (bench native)";
    static final String FLOOR_LAST = "floor: read code (bench native)";
    static final String W_GET = "binding: wrapperGet";
    static final String W_SET = "binding: wrapperSet";
    static final String W_USABLE = "binding: wrapperIsPinUsable";
    static final String W_LAST = "binding: wrapperGetLastResult";

    static List<Variant> pinVariants() {
        List<Variant> v = new ArrayList<>();
        v.add(new Variant(EMPTY) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    BenchNatives.empty();
                }
                return reps;
            }
        });
        v.add(new Variant(FLOOR_GET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += BenchNatives.floorGet(OUT_PIN);
                }
                return s;
            }
        });
        v.add(new Variant(FLOOR_SET) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    BenchNatives.floorSet(OUT_PIN, i & 1);
                }
                return BenchNatives.floorGetLastResult();
            }
        });
        v.add(new Variant(FLOOR_USABLE) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += BenchNatives.floorIsPinUsable(OUT_PIN) ? 1 : 0;
                }
                return s;
            }
        });
        v.add(new Variant(FLOOR_LAST) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += BenchNatives.floorGetLastResult();
                }
                return s;
            }
        });
        v.add(new Variant(W_GET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += GPIOAccess.wrapperGet(OUT_PIN);
                }
                return s;
            }
        });
        v.add(new Variant(W_SET) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    GPIOAccess.wrapperSet(OUT_PIN, i & 1);
                }
                return GPIOAccess.wrapperGetLastResult();
            }
        });
        v.add(new Variant(W_USABLE) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += GPIOAccess.wrapperIsPinUsable(OUT_PIN) ? 1 : 0;
                }
                return s;
            }
        });
        v.add(new Variant(W_LAST) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += GPIOAccess.wrapperGetLastResult();
                }
                return s;
            }
        });
        return v;
    }

    /** The foreign function variants, when this JVM has the API and the class was built for it. */
    @SuppressWarnings("unchecked")
    static List<Variant> ffmVariants() {
        int feature = javaFeature();
        if (feature < 22) {
            out("ffm: skipped, this JVM is Java " + feature + " (the foreign function API needs 22+);"
                    + " scripts/bench.sh picks a JDK 22+ when one is installed");
            return new ArrayList<>();
        }
        try {
            Class<?> c = Class.forName("javapinlarkbench.FfmPins");
            Method m = c.getMethod("variants", int.class);
            return (List<Variant>) m.invoke(null, OUT_PIN);
        } catch (ClassNotFoundException e) {
            out("ffm: skipped, javapinlarkbench.FfmPins is not on the class path (built by scripts/bench.sh"
                    + " with a JDK 22+)");
        } catch (ReflectiveOperationException e) {
            out("ffm: skipped, " + e.getCause());
        }
        return new ArrayList<>();
    }

    static int javaFeature() {
        String v = System.getProperty("java.specification.version");
        return v.startsWith("1.") ? Integer.parseInt(v.substring(2)) : Integer.parseInt(v);
    }

    static void pinCalls() {
        List<Variant> variants = pinVariants();
        List<Variant> ffm = ffmVariants();
        variants.addAll(ffm);
        List<Harness.Stats> stats = Harness.run(variants, PIN_ROUNDS, MIN_BATCH_NS, WARMUP_NS, 20_000);
        table("Pin calls (Java thread -> library)", stats, false);

        double get = find(stats, W_GET).minNs;
        double set = find(stats, W_SET).minNs;
        double usable = find(stats, W_USABLE).minNs;
        double last = find(stats, W_LAST).minNs;
        out("");
        outf("ratios of minimums: wrapperGet/floor %.3f, wrapperSet/floor %.3f, wrapperIsPinUsable/floor %.3f,"
                + " wrapperGetLastResult/floor %.3f", get / find(stats, FLOOR_GET).minNs,
                set / find(stats, FLOOR_SET).minNs, usable / find(stats, FLOOR_USABLE).minNs,
                last / find(stats, FLOOR_LAST).minNs);
        goal("recording wrapperGet / floor", get / find(stats, FLOOR_GET).minNs, "<=", 1.05, "");
        goal("recording wrapperSet / floor", set / find(stats, FLOOR_SET).minNs, "<=", 1.05, "");
        goal("forwarding wrapperIsPinUsable / floor", usable / find(stats, FLOOR_USABLE).minNs, "<=", 1.02, "");
        goal("wrapperGetLastResult / floor read", last / find(stats, FLOOR_LAST).minNs, "<=", 1.02, "");
        if (ffm.isEmpty()) {
            goals.add("skip   binding no slower than the foreign function pair: no JDK 22+ in this run");
            return;
        }
        Harness.Stats fGet = find(stats, FfmNames.GET);
        Harness.Stats fSet = find(stats, FfmNames.SET);
        Harness.Stats fUsable = find(stats, FfmNames.USABLE);
        goal("wrapperGet / ffm get+getLastResult", get / fGet.minNs, "<=", 1.0, "");
        goal("wrapperSet / ffm set+getLastResult", set / fSet.minNs, "<=", 1.0, "");
        outf("beside the foreign function calls: wrapperGet/ffm %.3f, wrapperSet/ffm %.3f, wrapperIsPinUsable/ffm %.3f"
                + " (critical downcalls: %.3f, %.3f, %.3f)", get / fGet.minNs, set / fSet.minNs, usable / fUsable.minNs,
                get / find(stats, FfmNames.CRITICAL_GET).minNs, set / find(stats, FfmNames.CRITICAL_SET).minNs,
                usable / find(stats, FfmNames.CRITICAL_USABLE).minNs);
    }

    // ---------------------------------------------------------------- interrupts

    /** Counts what reaches Java; written only by the interrupt thread. */
    static final class Counter implements IrqListener {
        final AtomicLong count = new AtomicLong();
        volatile long threadId = -1;

        @Override
        public void onInterrupt(int pin, int type) {
            count.lazySet(count.get() + 1);
            if (threadId < 0) {
                threadId = Thread.currentThread().getId();
            }
        }
    }

    static final Counter bindingCounter = new Counter();
    static final Counter cachedCounter = new Counter();
    static final Counter naiveCounter = new Counter();
    static final Counter lookupCounter = new Counter();

    static final String IRQ_BOARD = "board only: C handler, no JVM";
    static final String IRQ_CACHED = "upcall limit: cached method id (bench)";
    static final String IRQ_BINDING = "binding: gpioAccessIrqHandlerFunc";
    static final String IRQ_LOOKUP = "lookup+call on a global ref (bench)";
    static final String IRQ_NAIVE = "naive: attach+lookup+detach per irq (bench)";

    abstract static class IrqVariant extends Variant {
        final int pin;
        long before;

        IrqVariant(String name, int pin) {
            super(name);
            this.pin = pin;
        }

        abstract long delivered();

        @Override
        public void beforeBatch() {
            // Wakes the board's thread and settles its attach state outside the timing.
            SimulatedBoard.fireIrq(pin, RISING);
            SimulatedBoard.waitIdle(-1);
            before = delivered();
        }

        @Override
        public long run(int reps) {
            if (!SimulatedBoard.fireIrqBurst(pin, RISING, reps)) {
                throw new IllegalStateException("burst refused on pin " + pin);
            }
            SimulatedBoard.waitIdle(-1);
            return reps;
        }

        @Override
        public void afterBatch(int reps) {
            long got = delivered() - before;
            if (got != reps) {
                throw new IllegalStateException(name + ": " + got + " of " + reps + " interrupts arrived");
            }
        }
    }

    static final class CountedIrqVariant extends IrqVariant {
        final Counter counter;

        CountedIrqVariant(String name, int pin, Counter counter) {
            super(name, pin);
            this.counter = counter;
        }

        @Override
        long delivered() {
            return counter.count.get();
        }
    }

    static boolean irqReady;

    static void irqSetup() {
        if (irqReady) {
            return;
        }
        irqReady = true;
        check(BenchNatives.prepareUpcalls(GPIOAccess.class), "irqHandlerMethod found");
        GPIOAccess.registerIrq(PIN_BINDING, RISING, -1, bindingCounter);
        check(GPIOAccess.wrapperGetLastResult() == SimulatedBoard.OK, "binding irq registered");
        GPIOAccess.setIrqListener(PIN_CACHED, cachedCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_CACHED_ID, PIN_CACHED, RISING) == 0, "cached");
        GPIOAccess.setIrqListener(PIN_NAIVE, naiveCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_ATTACH_PER_IRQ, PIN_NAIVE, RISING) == 0, "naive");
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_BOARD_ONLY, PIN_BOARD_ONLY, RISING) == 0, "board");
        GPIOAccess.setIrqListener(PIN_LOOKUP, lookupCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_LOOKUP_ON_GLOBAL, PIN_LOOKUP, RISING) == 0,
                "lookup");
    }

    static void irqThroughput() {
        irqSetup();
        List<Variant> variants = new ArrayList<>();
        variants.add(new IrqVariant(IRQ_BOARD, PIN_BOARD_ONLY) {
            @Override
            long delivered() {
                return BenchNatives.boardOnlyCount();
            }
        });
        variants.add(new CountedIrqVariant(IRQ_CACHED, PIN_CACHED, cachedCounter));
        variants.add(new CountedIrqVariant(IRQ_LOOKUP, PIN_LOOKUP, lookupCounter));
        variants.add(new CountedIrqVariant(IRQ_BINDING, PIN_BINDING, bindingCounter));
        variants.add(new CountedIrqVariant(IRQ_NAIVE, PIN_NAIVE, naiveCounter));
        List<Harness.Stats> stats = Harness.run(variants, IRQ_ROUNDS, IRQ_MIN_BATCH_NS, WARMUP_NS, 0);
        table("Interrupt forwarding: bursts from the board's thread, every one counted in Java", stats, true);

        double binding = find(stats, IRQ_BINDING).minNs;
        double cached = find(stats, IRQ_CACHED).minNs;
        double naive = find(stats, IRQ_NAIVE).minNs;
        double board = find(stats, IRQ_BOARD).minNs;
        out("");
        outf("binding/cached-id %.3f, naive/binding %.1f; per interrupt beyond the board's own %.1f ns:"
                + " binding %.1f ns, cached id %.1f ns", binding / cached, naive / binding, board, binding - board,
                cached - board);
        double lookup = find(stats, IRQ_LOOKUP).minNs;
        outf("the lookup by itself (lookup+call minus cached id): %.1f ns, %.2f of a whole cached-id upcall;"
                + " binding / lookup+call %.3f", lookup - cached, (lookup - cached) / cached, binding / lookup);
        goal("binding interrupts/s from one library thread (M/s)", 1e3 / binding, ">=", 5, "M/s");
        goal("binding / cached-id upcall", binding / cached, "<=", 1.3, "");
        goal("attach-per-interrupt / binding", naive / binding, ">=", 100, "");
    }

    // ---------------------------------------------------------------- latency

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

    static final LatencyListener latencyListener = new LatencyListener();
    static volatile boolean allocating;
    static volatile long allocSink;

    static void latency(File outDir) throws Exception {
        irqSetup();
        GPIOAccess.setIrqListener(PIN_LATENCY, latencyListener);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_STAMPING_BINDING, PIN_LATENCY, RISING) == 0,
                "latency pin");
        GPIOAccess.setIrqListener(PIN_LATENCY_CACHED, latencyListener);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_STAMPING_CACHED_ID, PIN_LATENCY_CACHED, RISING) == 0,
                "cached latency pin");
        out("");
        outf("== Interrupt latency: %d interrupts at %d/s (open loop), board report -> irqHandlerMethod's"
                + " listener, CLOCK_MONOTONIC", LATENCY_IRQS, 1_000_000_000L / LATENCY_PERIOD_NS);
        outf("%-24s %9s %9s %9s %9s %10s %9s %9s %12s", "run", "p50 ns", "p90 ns", "p99 ns", "p99.9 ns", "max ns",
                "arrived", "lost", "gen late ns");
        // A short untimed run warms the path first.
        latencyRun("warm-up (not counted)", PIN_LATENCY, Math.min(LATENCY_IRQS, 50_000), null, false);
        latencyRun("warm-up (not counted)", PIN_LATENCY_CACHED, Math.min(LATENCY_IRQS, 50_000), null, false);
        long[] quiet = latencyRun("quiet", PIN_LATENCY, LATENCY_IRQS, new File(outDir, "latency-quiet.dat"), true);
        // The same on the cached-id upcall: what of the latency is the JVM's and the machine's.
        latencyRun("quiet, cached id (bench)", PIN_LATENCY_CACHED, LATENCY_IRQS,
                new File(outDir, "latency-cached.dat"), true);
        long[] busy;
        Thread allocator = new Thread(PinlarkBench::allocateHard, "bench-allocator");
        allocating = true;
        allocator.start();
        try {
            busy = latencyRun("beside an allocating thread", PIN_LATENCY, LATENCY_IRQS,
                    new File(outDir, "latency-alloc.dat"), true);
        } finally {
            allocating = false;
            allocator.join();
        }
        goal("latency quiet p50 (us)", quiet[0] / 1e3, "<=", 0.5, "us");
        goal("latency quiet p99 (us)", quiet[2] / 1e3, "<=", 2, "us");
        goal("latency quiet lost of " + LATENCY_IRQS, quiet[5], "<=", 0, "");
        out("(beside the allocating thread, p99.9 " + busy[3] + " ns, max " + busy[4] + " ns: no goal)");
    }

    /** Returns p50, p90, p99, p99.9, max, lost. */
    static long[] latencyRun(String label, int pin, int count, File data, boolean print) throws IOException {
        latencyListener.reset(count);
        long[] gen = new long[3];
        check(BenchNatives.startGenerator(pin, RISING, LATENCY_PERIOD_NS, count), "generator");
        BenchNatives.joinGenerator(gen);
        SimulatedBoard.waitIdle(-1);
        int arrived = latencyListener.published.get();
        long[] s = Arrays.copyOf(latencyListener.samples, Math.min(arrived, count));
        Arrays.sort(s);
        long lost = count - arrived;
        long[] r = {pct(s, 0.5), pct(s, 0.9), pct(s, 0.99), pct(s, 0.999), s.length == 0 ? -1 : s[s.length - 1],
            lost};
        if (print) {
            outf("%-24s %9d %9d %9d %9d %10d %9d %9d %12d", label.length() > 24 ? label.substring(0, 24) : label,
                    r[0], r[1], r[2], r[3], r[4], arrived, lost, gen[2]);
            if (gen[1] != 0) {
                out("  the board refused " + gen[1] + " interrupts");
            }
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

    // ---------------------------------------------------------------- growth

    static void growth() throws Exception {
        out("");
        out("== Resources: " + GROWTH_IRQS + " interrupts through the binding, and pin calls");
        irqSetup();
        // The thread id of the board's thread as attached now (a detach gives it a new one).
        bindingCounter.threadId = -1;
        // A first burst, untimed, so what the JVM sets up once for this path is not counted.
        check(SimulatedBoard.fireIrqBurst(PIN_BINDING, RISING, GROWTH_IRQS / 10), "warm-up burst");
        SimulatedBoard.waitIdle(-1);
        System.gc();
        Thread.sleep(200);
        int threadsBefore = taskCount();
        long rssBefore = rssKb();
        long irqThread = bindingCounter.threadId;
        long allocBefore = threadAllocated(irqThread);
        long countBefore = bindingCounter.count.get();
        check(SimulatedBoard.fireIrqBurst(PIN_BINDING, RISING, GROWTH_IRQS), "burst");
        SimulatedBoard.waitIdle(-1);
        long arrived = bindingCounter.count.get() - countBefore;
        long allocAfter = threadAllocated(irqThread);
        int threadsAfter = taskCount();
        long rssAfter = rssKb();
        outf("threads (/proc/self/task) %d -> %d, RSS %d kB -> %d kB (%+d kB), arrived %d of %d", threadsBefore,
                threadsAfter, rssBefore, rssAfter, rssAfter - rssBefore, arrived, GROWTH_IRQS);
        double irqBytes = allocBefore < 0 ? -1 : (allocAfter - allocBefore) / (double) GROWTH_IRQS;
        outf("bytes allocated by the interrupt thread per interrupt: %.4f", irqBytes);
        goal("threads added by " + GROWTH_IRQS + " interrupts", threadsAfter - threadsBefore, "<=", 0, "");
        goal("RSS growth over " + GROWTH_IRQS + " interrupts (MB)", (rssAfter - rssBefore) / 1024.0, "<=", 1, "MB");
        goal("Java bytes allocated per interrupt", irqBytes, "<=", 0, "B");

        long self = Thread.currentThread().getId();
        int calls = 1_000_000;
        List<Variant> pins = pinVariants();
        // What reading the counter itself allocates, taken off every figure.
        long m0 = threadAllocated(self);
        long m1 = threadAllocated(self);
        long probe = m1 - m0;
        StringBuilder line = new StringBuilder("bytes allocated per pin call (" + calls + " calls, the counter's own "
                + probe + " B taken off):");
        double worst = 0;
        for (Variant v : pins) {
            v.run(calls);  // compiled already; once more so nothing lazy is counted
            long a0 = threadAllocated(self);
            Harness.sink += v.run(calls);
            long a1 = threadAllocated(self);
            double perCall = (a1 - a0 - probe) / (double) calls;
            if (v.name.startsWith("binding")) {
                worst = Math.max(worst, perCall);
            }
            line.append(String.format(Locale.ROOT, " %s %.4f;", v.name.replace("binding: ", ""), perCall));
        }
        out(line.toString());
        goal("Java bytes allocated per binding pin call (worst)", worst, "<=", 0, "B");
    }

    static int taskCount() {
        String[] tasks = new File("/proc/self/task").list();
        return tasks == null ? -1 : tasks.length;
    }

    static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    static long threadAllocated(long threadId) {
        java.lang.management.ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        if (!(bean instanceof com.sun.management.ThreadMXBean) || threadId < 0) {
            return -1;
        }
        return ((com.sun.management.ThreadMXBean) bean).getThreadAllocatedBytes(threadId);
    }

    // ---------------------------------------------------------------- fork

    static final String FORK_PLAIN = "plain C fork, child exits (bench native)";
    static final String FORK_PLAIN_RETURNING = "plain C fork, child exits from Java (bench)";
    static final String FORK_SET_STOP = "GPIOTestSupport forkSet + forkStop";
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

    static void fork(File outDir) throws Exception {
        out("");
        out("== Fork: cycle cost beside a plain fork of the same process (children reaped untimed)");
        String pattern = new File(outDir, "fork-%d.rec").getAbsolutePath();
        List<Variant> variants = new ArrayList<>();
        variants.add(new ForkVariant(FORK_PLAIN) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    keep(BenchNatives.plainFork());
                }
                return forks;
            }
        });
        variants.add(new ForkVariant(FORK_PLAIN_RETURNING) {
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
        variants.add(new ForkVariant(FORK_SET_STOP) {
            @Override
            public long run(int reps) {
                for (int i = 0; i < reps; i++) {
                    int pid = javapinlarktestsupport.BenchFork.forkSet(i, pattern, "bench");
                    if (pid == 0) {
                        BenchNatives.exitChild();
                    }
                    keep(pid);
                    javapinlarktestsupport.BenchFork.forkStop(i, pattern);
                }
                return forks;
            }
        });
        outf("%-16s %10s %-46s %12s %12s %8s %8s %9s", "touched heap", "RSS MB", "variant", "min us/op",
                "median us/op", "reps", "batches", "batch ms");
        for (int mb : new int[] {0, 256, 1024}) {
            touchHeap(mb);
            long rss = rssKb() / 1024;
            List<Harness.Stats> stats = Harness.run(variants, FORK_ROUNDS, MIN_BATCH_NS, WARMUP_NS / 2, 0);
            for (Harness.Stats st : stats) {
                outf("%-16s %10d %-46s %12.1f %12.1f %8d %8d %9.1f", mb + " MB", rss, st.name, st.minNs / 1e3,
                        st.medianNs / 1e3, st.reps, st.batches, st.shortestBatchMs);
            }
            double ratio = find(stats, FORK_SET_STOP).minNs / find(stats, FORK_PLAIN).minNs;
            outf("  forkSet+forkStop / plain fork %.3f, / plain fork whose child exits from Java %.3f", ratio,
                    find(stats, FORK_SET_STOP).minNs / find(stats, FORK_PLAIN_RETURNING).minNs);
            goal("forkSet+forkStop / plain fork at " + mb + " MB touched heap", ratio, "<=", 1.2, "");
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
