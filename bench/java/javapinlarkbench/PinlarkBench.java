package javapinlarkbench;

import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * The binding's figures beside their limits, in one JVM on the simulated
 * board. Properties: pinlark.bench.out (directory for results.txt,
 * results.json and the latency data), pinlark.bench.libdir (where
 * libpinlark.so and libjavapinlark.so are, for the foreign function
 * variants), pinlark.bench.quick=true (fewer rounds and interrupts, for a
 * smoke run), pinlark.bench.only (any of pins irq growth fork latency shared).
 */
public final class PinlarkBench {
    // Every section shares the one board, so each pin is given out here.
    static final int OUT_PIN = 6;
    static final int PIN_BINDING = 20;
    static final int PIN_CACHED = 21;
    static final int PIN_NAIVE = 22;
    static final int PIN_BOARD_ONLY = 23;
    static final int PIN_LATENCY = 24;
    static final int PIN_LATENCY_CACHED = 27;
    static final int PIN_LOOKUP = 25;
    static final int PIN_GATED_LOOKUP = 28;
    static final int PIN_PROBE = 29;
    static final int RISING = SimulatedBoard.IRQ_RISING;

    static final boolean QUICK = Boolean.getBoolean("pinlark.bench.quick");
    static final long MIN_BATCH_NS = 5_000_000L;
    static final long WARMUP_NS = QUICK ? 200_000_000L : 500_000_000L;

    private PinlarkBench() {
    }

    public static void main(String[] args) throws Exception {
        File outDir = new File(System.getProperty("pinlark.bench.out", "."));
        outDir.mkdirs();
        Report report = new Report();
        header(report);

        SimulatedBoard.reset();
        GPIOAccess.wrapperSetDirection(OUT_PIN, GPIOAccess.OUTPUT);
        check(GPIOAccess.wrapperGetLastResult() == SimulatedBoard.OK, "pin " + OUT_PIN + " as output");

        String only = System.getProperty("pinlark.bench.only", "");
        if (only.isEmpty() || only.contains("pins")) {
            PinSection.run(report);
        }
        if (only.isEmpty() || only.contains("irq")) {
            InterruptSection.run(report);
        }
        // Both before the latency runs, whose allocating thread leaves the heap touched.
        if (only.isEmpty() || only.contains("growth")) {
            ResourceSection.run(report);
        }
        if (only.isEmpty() || only.contains("fork")) {
            ForkSection.run(report, outDir);
        }
        if (only.isEmpty() || only.contains("latency")) {
            LatencySection.run(report, outDir);
        }
        if (only.isEmpty() || only.contains("shared")) {
            SharedBoardSection.run(report, outDir);
        }

        // Interrupts the fork gate dropped, over the whole run.
        long refused = javapinlark.NativeLibrary.refusedIrqCount();
        report.out("refused interrupts (fork gate) over the run: " + refused);
        report.run.put("refusedIrqs", refused);
        report.finish(outDir, Harness.sink);
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new IllegalStateException("benchmark setup failed: " + what);
        }
    }

    static Harness.Stats find(List<Harness.Stats> stats, String name) {
        for (Harness.Stats s : stats) {
            if (s.name.equals(name)) {
                return s;
            }
        }
        return null;
    }

    static void header(Report report) throws IOException {
        String date = java.time.Instant.now().toString();
        int cpus = Runtime.getRuntime().availableProcessors();
        String cpu = cpuModel();
        String vm = System.getProperty("java.vm.name") + " " + System.getProperty("java.runtime.version");
        String javaHome = System.getProperty("java.home");
        List<String> vmArgs = ManagementFactory.getRuntimeMXBean().getInputArguments();
        String os = System.getProperty("os.name") + " " + System.getProperty("os.version") + " "
                + System.getProperty("os.arch");
        report.out("javapinlark benchmarks");
        report.out("date      " + date);
        report.out("cpus      " + cpus + " (" + cpu + ")");
        report.out("jvm       " + vm + " (" + javaHome + ")");
        report.out("jvm args  " + vmArgs);
        report.out("os        " + os);
        if (QUICK) {
            report.out("QUICK run: fewer rounds and interrupts than the full run");
        }
        report.run.putAll(Report.fields("date", date, "cpus", cpus, "cpu", cpu, "jvm", vm, "javaHome", javaHome,
                "jvmArgs", vmArgs, "os", os, "quick", QUICK));
    }

    static String cpuModel() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/cpuinfo"))) {
            if (line.startsWith("model name")) {
                return line.substring(line.indexOf(':') + 1).trim();
            }
        }
        return "unknown";
    }
}
