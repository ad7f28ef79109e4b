package javapinlark.pins;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

import javapinlark.GPIOAccess;

/**
 * pins mon: registers the pins' interrupts and prints one line per
 * interrupt. Lines are printed here, not on the library's interrupt
 * thread, which only queues them.
 */
final class Monitor {
    private final List<Integer> pins = new ArrayList<>();
    private int type = Profile.current().both;
    private long count = -1;  // no limit
    private long timeoutNs = -1;
    private final List<Integer> enabled = new ArrayList<>();
    private final LinkedBlockingQueue<long[]> seen = new LinkedBlockingQueue<>();

    private Monitor() {
    }

    static String typeName(int type) {
        return Profile.current().typeName(type);
    }

    static int run(List<String> args, PrintStream out) throws Args.Usage, Args.Failed, InterruptedException {
        Monitor m = new Monitor();
        m.parse(args);
        return m.watch(out);
    }

    private void parse(List<String> args) throws Args.Usage {
        for (int i = 0; i < args.size(); i++) {
            String a = args.get(i);
            if (!a.startsWith("--")) {
                pins.addAll(Args.pins(java.util.Collections.singletonList(a)));
                continue;
            }
            Args.Option option = Args.option(args, i);
            i = option.last;
            String name = option.name;
            String value = option.value;
            if (name.equals("--edge")) {
                type = edge(value);
            } else if (name.equals("--count")) {
                count = Args.number(value, "count");
                if (count == 0) {
                    throw new Args.Usage("count must be at least 1");
                }
            } else if (name.equals("--timeout")) {
                timeoutNs = seconds(value);
            } else {
                throw new Args.Usage("unknown option '" + name + "'");
            }
        }
        if (pins.isEmpty()) {
            throw new Args.Usage("no pin given");
        }
    }

    private static int edge(String value) throws Args.Usage {
        Profile p = Profile.current();
        if (value.equals("rising")) {
            return p.rising;
        }
        if (value.equals("falling")) {
            return p.falling;
        }
        if (value.equals("both")) {
            return p.both;
        }
        throw new Args.Usage("edge '" + value + "' is none of rising, falling, both");
    }

    private static long seconds(String value) throws Args.Usage {
        if (!value.matches("[0-9]+(\\.[0-9]+)?")) {
            throw new Args.Usage("timeout '" + value + "' is not a number of seconds");
        }
        double s = Double.parseDouble(value);
        if (s <= 0 || s > 1e9) {
            throw new Args.Usage("timeout '" + value + "' is out of range");
        }
        return (long) (s * 1e9);
    }

    private int watch(PrintStream out) throws Args.Failed, InterruptedException {
        // Ctrl-C ends the JVM through its shutdown hooks.
        Thread cleanup = new Thread(this::disable, "pins-mon-cleanup");
        Runtime.getRuntime().addShutdownHook(cleanup);
        try {
            for (int pin : pins) {
                GPIOAccess.registerIrq(pin, type, Profile.current().irqSetting, (p, t) -> seen.add(new long[] {System.nanoTime(), p, t}));
                Calls.check(pin, "wrapperSetIRQ");
                synchronized (this) {
                    enabled.add(pin);
                }
            }
            long deadline = timeoutNs < 0 ? Long.MAX_VALUE : System.nanoTime() + timeoutNs;
            for (long n = 0; count < 0 || n < count; n++) {
                long left = deadline - System.nanoTime();
                long[] irq = timeoutNs < 0 ? seen.take() : seen.poll(Math.max(0, left), TimeUnit.NANOSECONDS);
                if (irq == null) {
                    break;
                }
                out.printf("%d.%09d %d %s%n", irq[0] / 1_000_000_000L, irq[0] % 1_000_000_000L, irq[1],
                        typeName((int) irq[2]));
                out.flush();
            }
            return 0;
        } finally {
            disable();
            try {
                Runtime.getRuntime().removeShutdownHook(cleanup);
            } catch (IllegalStateException shuttingDown) {
                // Ctrl-C: the hook runs, or ran, anyway.
            }
        }
    }

    /** Disables what this run enabled, once. */
    private synchronized void disable() {
        for (int pin : enabled) {
            GPIOAccess.wrapperEnableIRQ(pin, false);
            GPIOAccess.setIrqListener(pin, null);
        }
        enabled.clear();
    }
}
