package javapinlarklauncher;

import java.io.IOException;
import java.io.PrintWriter;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;

import org.junit.platform.engine.TestExecutionResult;
import org.junit.platform.engine.TestSource;
import org.junit.platform.engine.discovery.DiscoverySelectors;
import org.junit.platform.engine.support.descriptor.ClassSource;
import org.junit.platform.launcher.Launcher;
import org.junit.platform.launcher.LauncherDiscoveryRequest;
import org.junit.platform.launcher.TestExecutionListener;
import org.junit.platform.launcher.TestIdentifier;
import org.junit.platform.launcher.TestPlan;
import org.junit.platform.launcher.core.LauncherDiscoveryRequestBuilder;
import org.junit.platform.launcher.core.LauncherFactory;
import org.junit.platform.launcher.listeners.SummaryGeneratingListener;
import org.junit.platform.launcher.listeners.TestExecutionSummary;
import org.junit.platform.reporting.legacy.xml.LegacyXmlReportGeneratingListener;

/**
 * Runs JUnit classes in this JVM and writes their XML reports, as the console
 * launcher's --select-class and --reports-dir do, without the console
 * launcher's command-line model: building that alone takes about a minute
 * and a half where the JVM only interprets under emulation.
 *
 * <pre>java -cp JUNIT_JARS:TEST_JARS javapinlarklauncher.SuiteLauncher --reports-dir DIR CLASS...</pre>
 *
 * One line per test as it ends, a failure's stack trace after it, then the
 * console launcher's counts ("[ N tests skipped ]"). Each class's time from
 * its start to its end (its class-wide setup and clean-up included, which
 * the report's tests do not carry) goes to {@value #CLASS_TIMES} in the
 * reports' directory, a line "SECONDS CLASS" each. Exit status: 0 when every
 * test passed or skipped, 1 when one failed, 2 for a usage error, a class that
 * does not load, or no test found.
 *
 * <p>The suites run on a simulated board of their JVM's own, as under CTest,
 * whatever board file {@value #BOARD_ENVIRONMENT} named: tests that want a
 * board file hand one to the processes they start.
 */
public final class SuiteLauncher {
    private static final String USAGE = "usage: SuiteLauncher --reports-dir DIR CLASS...";
    static final String CLASS_TIMES = "class-times";
    static final String BOARD_ENVIRONMENT = "PINLARKSIM_BOARD";
    static final String PRIVATE_BOARD = "private";

    private SuiteLauncher() {}

    public static void main(String[] args) {
        if (!PRIVATE_BOARD.equals(System.getenv(BOARD_ENVIRONMENT))) {
            System.exit(onPrivateBoard(args));
        }
        System.exit(run(args));
    }

    /**
     * The same run in a JVM whose environment names a private board: a JVM
     * cannot change its own, which its children inherit and the simulated
     * board reads.
     */
    private static int onPrivateBoard(String[] args) {
        List<String> command = new ArrayList<>();
        command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(SuiteLauncher.class.getName());
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        builder.environment().put(BOARD_ENVIRONMENT, PRIVATE_BOARD);
        try {
            return builder.start().waitFor();
        } catch (IOException | InterruptedException e) {
            System.err.println("cannot start the suites' JVM on a private board: " + e);
            return 2;
        }
    }

    static int run(String[] args) {
        Path reports = null;
        List<Class<?>> classes = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--reports-dir") && i + 1 < args.length) {
                reports = Paths.get(args[++i]);
            } else if (args[i].startsWith("-")) {
                System.err.println(USAGE);
                return 2;
            } else {
                try {
                    classes.add(Class.forName(args[i], false, SuiteLauncher.class.getClassLoader()));
                } catch (ClassNotFoundException | LinkageError e) {
                    System.err.println("cannot load the test class " + args[i] + ": " + e);
                    return 2;
                }
            }
        }
        if (reports == null || classes.isEmpty()) {
            System.err.println(USAGE);
            return 2;
        }
        LauncherDiscoveryRequestBuilder request = LauncherDiscoveryRequestBuilder.request();
        for (Class<?> c : classes) {
            request.selectors(DiscoverySelectors.selectClass(c));
        }
        LauncherDiscoveryRequest discovery = request.build();
        PrintWriter out = new PrintWriter(System.out, true);
        SummaryGeneratingListener summary = new SummaryGeneratingListener();
        Launcher launcher = LauncherFactory.create();
        Lines lines = new Lines(out);
        launcher.execute(discovery, summary, new LegacyXmlReportGeneratingListener(reports, out), lines);
        try {
            Files.write(reports.resolve(CLASS_TIMES), lines.classTimes, StandardCharsets.UTF_8);
        } catch (IOException e) {
            out.println("cannot write " + reports.resolve(CLASS_TIMES) + ": " + e);
            return 1;
        }
        TestExecutionSummary s = summary.getSummary();
        count(out, s.getTestsFoundCount(), "found");
        count(out, s.getTestsSkippedCount(), "skipped");
        count(out, s.getTestsStartedCount(), "started");
        count(out, s.getTestsAbortedCount(), "aborted");
        count(out, s.getTestsSucceededCount(), "successful");
        count(out, s.getTestsFailedCount(), "failed");
        // A class or its setup can fail outside any test: that fails the run too.
        long failed = s.getTotalFailureCount();
        if (failed > 0) {
            return 1;
        }
        if (s.getTestsFoundCount() == 0) {
            out.println("no test found");
            return 2;
        }
        return 0;
    }

    private static void count(PrintWriter out, long n, String what) {
        out.printf("[%10d tests %-12s]%n", n, what);
    }

    /** One line per test and per container that does not succeed. */
    private static final class Lines implements TestExecutionListener {
        private final PrintWriter out;
        private final Map<String, Long> started = new HashMap<>();
        final List<String> classTimes = new ArrayList<>();

        Lines(PrintWriter out) {
            this.out = out;
        }

        @Override
        public void testPlanExecutionStarted(TestPlan plan) {
            out.println(plan.countTestIdentifiers(TestIdentifier::isTest) + " tests");
        }

        @Override
        public void executionStarted(TestIdentifier id) {
            started.put(id.getUniqueId(), System.nanoTime());
        }

        @Override
        public void executionSkipped(TestIdentifier id, String reason) {
            out.println("SKIP " + id.getLegacyReportingName() + " (" + id.getUniqueId() + "): " + reason);
        }

        @Override
        public void executionFinished(TestIdentifier id, TestExecutionResult result) {
            Long from = started.remove(id.getUniqueId());
            long ms = from == null ? 0 : (System.nanoTime() - from) / 1_000_000;
            Optional<TestSource> source = id.getSource();
            if (source.isPresent() && source.get() instanceof ClassSource) {
                classTimes.add(String.format(Locale.ROOT, "%.1f %s", ms / 1000.0,
                        ((ClassSource) source.get()).getClassName()));
            }
            if (!id.isTest() && result.getStatus() == TestExecutionResult.Status.SUCCESSFUL) {
                return;
            }
            String verdict;
            switch (result.getStatus()) {
                case SUCCESSFUL: verdict = "PASS"; break;
                case ABORTED: verdict = "ABORTED"; break;
                default: verdict = "FAIL"; break;
            }
            out.println(verdict + " " + id.getUniqueId() + " (" + ms + " ms)");
            Optional<Throwable> thrown = result.getThrowable();
            if (thrown.isPresent() && result.getStatus() != TestExecutionResult.Status.SUCCESSFUL) {
                trace(thrown.get(), "    ");
            }
        }

        /** A throwable and its causes, each with its frames between JUnit's own. */
        private void trace(Throwable t, String indent) {
            for (Throwable c = t; c != null; c = c.getCause() == c ? null : c.getCause()) {
                out.println(indent + (c == t ? "" : "caused by: ") + c);
                boolean ours = false;
                for (StackTraceElement e : c.getStackTrace()) {
                    boolean junit = e.getClassName().startsWith("org.junit.")
                            || e.getClassName().startsWith("jdk.internal.reflect.");
                    if (junit && ours) {
                        break;
                    }
                    ours |= !junit;
                    if (!junit) {
                        out.println(indent + "    at " + e);
                    }
                }
            }
        }
    }
}
