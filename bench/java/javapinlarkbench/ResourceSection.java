package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.RISING;
import static javapinlarkbench.PinlarkBench.check;

import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import java.util.Locale;
import java.util.Map;

import pinlarksim.SimulatedBoard;

/** What interrupts and pin calls leave behind: threads, RSS and Java bytes allocated. */
final class ResourceSection {
    static final int IRQS = 1_000_000;
    static final int PIN_CALLS = 1_000_000;

    private ResourceSection() {
    }

    static void run(Report report) throws Exception {
        Report.Section section = report.section("growth");
        section.heading("Resources: " + IRQS + " interrupts through the binding, and pin calls");
        InterruptSection.setup();
        InterruptSection.Counter counter = InterruptSection.bindingCounter;
        // The thread id of the board's thread as attached now (a detach gives it a new one).
        counter.threadId = -1;
        // A first burst, untimed, so what the JVM sets up once for this path is not counted.
        check(SimulatedBoard.fireIrqBurst(PinlarkBench.PIN_BINDING, RISING, IRQS / 10), "warm-up burst");
        SimulatedBoard.waitIdle(-1);
        System.gc();
        Thread.sleep(200);
        int threadsBefore = taskCount();
        long rssBefore = rssKb();
        long irqThread = counter.threadId;
        long allocBefore = threadAllocated(irqThread);
        long countBefore = counter.count.get();
        check(SimulatedBoard.fireIrqBurst(PinlarkBench.PIN_BINDING, RISING, IRQS), "burst");
        SimulatedBoard.waitIdle(-1);
        long arrived = counter.count.get() - countBefore;
        long allocAfter = threadAllocated(irqThread);
        int threadsAfter = taskCount();
        long rssAfter = rssKb();
        report.outf("threads (/proc/self/task) %d -> %d, RSS %d kB -> %d kB (%+d kB), arrived %d of %d",
                threadsBefore, threadsAfter, rssBefore, rssAfter, rssAfter - rssBefore, arrived, IRQS);
        double irqBytes = allocBefore < 0 ? -1 : (allocAfter - allocBefore) / (double) IRQS;
        report.outf("bytes allocated by the interrupt thread per interrupt: %.4f", irqBytes);
        section.put("interrupts", Report.fields("fired", IRQS, "arrived", arrived, "threadsBefore", threadsBefore,
                "threadsAfter", threadsAfter, "rssBeforeKb", rssBefore, "rssAfterKb", rssAfter,
                "bytesAllocatedPerInterrupt", irqBytes));
        report.goal("threads added by " + IRQS + " interrupts", threadsAfter - threadsBefore, "<=", 0, "");
        report.goal("RSS growth over " + IRQS + " interrupts (MB)", (rssAfter - rssBefore) / 1024.0, "<=", 1, "MB");
        report.goal("Java bytes allocated per interrupt", irqBytes, "<=", 0, "B");

        long self = Thread.currentThread().getId();
        List<Variant> pins = PinSection.variants();
        // What reading the counter itself allocates, taken off every figure.
        long m0 = threadAllocated(self);
        long m1 = threadAllocated(self);
        long probe = m1 - m0;
        StringBuilder line = new StringBuilder("bytes allocated per pin call (" + PIN_CALLS
                + " calls, the counter's own " + probe + " B taken off):");
        Map<String, Object> perVariant = Report.fields();
        double worst = 0;
        for (Variant v : pins) {
            v.run(PIN_CALLS);  // compiled already; once more so nothing lazy is counted
            long a0 = threadAllocated(self);
            Harness.sink += v.run(PIN_CALLS);
            long a1 = threadAllocated(self);
            double perCall = (a1 - a0 - probe) / (double) PIN_CALLS;
            if (v.name.startsWith("binding")) {
                worst = Math.max(worst, perCall);
            }
            line.append(String.format(Locale.ROOT, " %s %.4f;", v.name.replace("binding: ", ""), perCall));
            perVariant.put(v.name, perCall);
        }
        report.out(line.toString());
        section.put("pinCalls", Report.fields("calls", PIN_CALLS, "counterBytesTakenOff", probe,
                "bytesAllocatedPerCall", perVariant));
        report.goal("Java bytes allocated per binding pin call (worst)", worst, "<=", 0, "B");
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
}
