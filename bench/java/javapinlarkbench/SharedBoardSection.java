package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.OUT_PIN;
import static javapinlarkbench.PinlarkBench.find;

import java.io.BufferedReader;
import java.io.DataInputStream;
import java.io.BufferedInputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * The board file shared by processes: edge latency from one process's
 * write to the listener of another, and the cost of a pin call on the
 * board file beside a private board. The processes are child JVMs on a
 * board file of this run; this JVM keeps its private board.
 */
final class SharedBoardSection {
    static final int EDGES = PinlarkBench.QUICK ? 2_000 : 10_000;
    static final int RATE_HZ = 1_000;
    static final int PIN = 26;
    static final int ROUNDS = PinlarkBench.QUICK ? 15 : 61;

    static final String GET = "wrapperGet + wrapperGetLastResult";
    static final String SET = "wrapperSet + wrapperGetLastResult";

    private SharedBoardSection() {
    }

    /** The same loops here (private board) and in the peer (board file). */
    static List<Harness.Stats> timeCalls() {
        GPIOAccess.wrapperSetDirection(OUT_PIN, GPIOAccess.OUTPUT);
        List<Variant> variants = new ArrayList<>();
        variants.add(new Variant(GET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    s += GPIOAccess.wrapperGet(OUT_PIN) + GPIOAccess.wrapperGetLastResult();
                }
                return s;
            }
        });
        variants.add(new Variant(SET) {
            @Override
            public long run(int reps) {
                long s = 0;
                for (int i = 0; i < reps; i++) {
                    GPIOAccess.wrapperSet(OUT_PIN, i & 1);
                    s += GPIOAccess.wrapperGetLastResult();
                }
                return s;
            }
        });
        return Harness.run(variants, ROUNDS, PinlarkBench.MIN_BATCH_NS, PinlarkBench.WARMUP_NS, 20_000);
    }

    static void run(Report report, File outDir) throws Exception {
        Report.Section section = report.section("shared");
        File board = new File(outDir, "shared-board");
        board.delete();
        try {
            latency(report, section, board, outDir);
            calls(report, section, board);
        } finally {
            board.delete();
        }
    }

    private static void latency(Report report, Report.Section section, File board, File outDir) throws Exception {
        section.heading("Board file: edge latency from another process's write to the listener ("
                + EDGES + " edges at " + RATE_HZ + "/s)");
        File arrivals = new File(outDir, "shared-arrivals.bin");
        File sends = new File(outDir, "shared-sends.bin");
        Process listener = peer(board, "listen", String.valueOf(PIN), String.valueOf(EDGES), arrivals.getPath());
        BufferedReader said = new BufferedReader(new InputStreamReader(listener.getInputStream(),
                StandardCharsets.UTF_8));
        expect("ready", said.readLine());
        Process presser = peer(board, "press", String.valueOf(PIN), String.valueOf(EDGES), String.valueOf(RATE_HZ),
                sends.getPath());
        finish(presser, "press");
        // The last edges are in flight at most a moment; then the listener ends.
        listener.getOutputStream().write('\n');
        listener.getOutputStream().flush();
        String summary = said.readLine();
        finish(listener, "listen");
        long[] sent = read(sends);
        long[] got = read(arrivals);
        long lost = EDGES - got.length;
        double[] us = new double[got.length];
        for (int i = 0; i < got.length; i++) {
            us[i] = (got[i] - sent[i]) / 1e3;
        }
        Arrays.sort(us);
        double p50 = us.length == 0 ? Double.NaN : us[us.length / 2];
        double p99 = us.length == 0 ? Double.NaN : us[(int) Math.min(us.length - 1, Math.ceil(us.length * 0.99) - 1)];
        double max = us.length == 0 ? Double.NaN : us[us.length - 1];
        report.outf("%-30s %10s %10s %10s %10s %8s", "", "min us", "p50 us", "p99 us", "max us", "lost");
        report.outf("%-30s %10.1f %10.1f %10.1f %10.1f %8d", "press write -> other listener",
                us.length == 0 ? Double.NaN : us[0], p50, p99, max, lost);
        report.out("listener: " + summary);
        section.put("latency", Report.fields("edges", EDGES, "rateHz", RATE_HZ, "minUs", us.length == 0 ? 0 : us[0],
                "p50Us", p50, "p99Us", p99, "maxUs", max, "lost", lost, "listener", summary));
        report.goal("board file edge latency p50", p50, "<=", 50, "us");
        report.goal("board file edge latency p99", p99, "<=", 1000, "us");
        report.goal("board file edges lost of " + EDGES, lost, "<=", 0, "");
        arrivals.delete();
        sends.delete();
    }

    private static void calls(Report report, Report.Section section, File board) throws Exception {
        section.heading("Pin calls on a board file beside a private board (min ns/op)");
        List<Harness.Stats> local = timeCalls();
        Process p = peer(board, "calls");
        BufferedReader said = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        List<String> lines = new ArrayList<>();
        for (String line; (line = said.readLine()) != null; ) {
            lines.add(line);
        }
        finish(p, "calls");
        report.outf("%-40s %14s %14s %8s", "call", "private ns", "board file ns", "ratio");
        for (String line : lines) {
            String[] f = line.split(" ");
            String name = f[0].replace('_', ' ');
            double shared = Double.parseDouble(f[1]);
            double mine = find(local, name).minNs;
            report.outf("%-40s %14.1f %14.1f %8.3f", name, mine, shared, shared / mine);
            section.row("rows", Report.fields("call", name, "privateMinNs", mine, "boardFileMinNs", shared,
                    "ratio", shared / mine));
        }
    }

    private static Process peer(File board, String... args) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            if (a.startsWith("--enable-native-access") || a.startsWith("-Djava.library.path")) {
                command.add(a);
            }
        }
        command.add("-Dpinlark.bench.quick=" + PinlarkBench.QUICK);
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(SharedBoardPeer.class.getName());
        command.addAll(Arrays.asList(args));
        ProcessBuilder b = new ProcessBuilder(command);
        b.environment().put(SimulatedBoard.BOARD_ENVIRONMENT, board.getAbsolutePath());
        b.redirectError(ProcessBuilder.Redirect.INHERIT);
        return b.start();
    }

    private static void finish(Process p, String what) throws InterruptedException {
        if (!p.waitFor(300, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IllegalStateException("shared board peer '" + what + "' did not end");
        }
        if (p.exitValue() != 0) {
            throw new IllegalStateException("shared board peer '" + what + "' ended with " + p.exitValue());
        }
    }

    private static void expect(String expected, String line) {
        if (!expected.equals(line)) {
            throw new IllegalStateException("shared board peer said '" + line + "', not '" + expected + "'");
        }
    }

    private static long[] read(File file) throws IOException {
        long[] values = new long[(int) (file.length() / 8)];
        try (DataInputStream in = new DataInputStream(new BufferedInputStream(new FileInputStream(file)))) {
            for (int i = 0; i < values.length; i++) {
                values[i] = in.readLong();
            }
        }
        return values;
    }
}
