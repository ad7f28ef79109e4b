package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.RISING;
import static javapinlarkbench.PinlarkBench.check;
import static javapinlarkbench.PinlarkBench.find;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

import javapinlark.GPIOAccess;
import javapinlark.IrqListener;
import pinlarksim.SimulatedBoard;

/**
 * Interrupt forwarding: bursts from the board's thread through the binding
 * beside the reference handlers of the bench natives. Sets up the handlers
 * the resources and latency sections use too.
 */
final class InterruptSection {
    static final int ROUNDS = PinlarkBench.QUICK ? 15 : 81;
    static final long MIN_BATCH_NS = 10_000_000L;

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
    static final Counter gatedCounter = new Counter();
    static final Counter probeCounter = new Counter();
    static final int PROBE_ROUNDS = PinlarkBench.QUICK ? 11 : 61;
    static final int PROBE_BATCH = 50_000;

    static final String BOARD = "board only: C handler, no JVM";
    static final String CACHED = "upcall limit: cached method id (bench)";
    static final String BINDING = "binding: gpioAccessIrqHandlerFunc";
    static final String LOOKUP = "lookup+call on a global ref (bench)";
    static final String GATED = "lookup+call in a fork gate pass (bench)";
    static final String NAIVE = "naive: attach+lookup+detach per irq (bench)";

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

    private static boolean ready;

    private InterruptSection() {
    }

    /** Registers every interrupt handler once, whichever section comes first. */
    static void setup() {
        if (ready) {
            return;
        }
        ready = true;
        check(BenchNatives.prepareUpcalls(GPIOAccess.class), "irqHandlerMethod found");
        GPIOAccess.registerIrq(PinlarkBench.PIN_BINDING, RISING, -1, bindingCounter);
        check(GPIOAccess.wrapperGetLastResult() == SimulatedBoard.OK, "binding irq registered");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_CACHED, cachedCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_CACHED_ID, PinlarkBench.PIN_CACHED, RISING) == 0,
                "cached");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_NAIVE, naiveCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_ATTACH_PER_IRQ, PinlarkBench.PIN_NAIVE, RISING) == 0,
                "naive");
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_BOARD_ONLY, PinlarkBench.PIN_BOARD_ONLY, RISING) == 0,
                "board");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_LOOKUP, lookupCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_LOOKUP_ON_GLOBAL, PinlarkBench.PIN_LOOKUP,
                RISING) == 0, "lookup");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_GATED_LOOKUP, gatedCounter);
        check(BenchNatives.registerHandler(BenchNatives.HANDLER_GATED_LOOKUP, PinlarkBench.PIN_GATED_LOOKUP,
                RISING) == 0, "gated lookup");
        GPIOAccess.setIrqListener(PinlarkBench.PIN_PROBE, probeCounter);
    }

    /** The probe's figures: binding and floor, minimum and median ns per call. */
    static double[] probe() {
        double[] out = new double[7];
        long before = probeCounter.count.get();
        check(BenchNatives.irqProbe(GPIOAccess.class, PinlarkBench.PIN_PROBE, PROBE_ROUNDS, PROBE_BATCH, out),
                "the interrupt probe ran");
        long got = probeCounter.count.get() - before;
        if (got != (long) out[6]) {
            throw new IllegalStateException("probe: " + got + " of " + (long) out[6] + " interrupts arrived");
        }
        return out;
    }

    static void run(Report report) {
        setup();
        List<Variant> variants = new ArrayList<>();
        variants.add(new IrqVariant(BOARD, PinlarkBench.PIN_BOARD_ONLY) {
            @Override
            long delivered() {
                return BenchNatives.boardOnlyCount();
            }
        });
        variants.add(new CountedIrqVariant(CACHED, PinlarkBench.PIN_CACHED, cachedCounter));
        variants.add(new CountedIrqVariant(LOOKUP, PinlarkBench.PIN_LOOKUP, lookupCounter));
        variants.add(new CountedIrqVariant(GATED, PinlarkBench.PIN_GATED_LOOKUP, gatedCounter));
        variants.add(new CountedIrqVariant(BINDING, PinlarkBench.PIN_BINDING, bindingCounter));
        variants.add(new CountedIrqVariant(NAIVE, PinlarkBench.PIN_NAIVE, naiveCounter));
        List<Harness.Stats> stats = Harness.run(variants, ROUNDS, MIN_BATCH_NS, PinlarkBench.WARMUP_NS, 0);
        Report.Section section = report.section("irq");
        section.heading("Interrupt forwarding: bursts from the board's thread, every one counted in Java");
        section.table(stats, true);

        double binding = find(stats, BINDING).minNs;
        double cached = find(stats, CACHED).minNs;
        double naive = find(stats, NAIVE).minNs;
        double board = find(stats, BOARD).minNs;
        double lookup = find(stats, LOOKUP).minNs;
        double gated = find(stats, GATED).minNs;
        report.out("");
        report.outf("binding/cached-id %.3f, naive/binding %.1f; per interrupt beyond the board's own %.1f ns:"
                + " binding %.1f ns, cached id %.1f ns", binding / cached, naive / binding, board, binding - board,
                cached - board);
        report.outf("the lookup by itself (lookup+call minus cached id): %.1f ns, %.2f of a whole cached-id upcall;"
                + " binding / lookup+call %.3f", lookup - cached, (lookup - cached) / cached, binding / lookup);
        // The same handler with and without the gate, round-robin in one run.
        report.outf("the fork gate's pass (in a pass minus without): %.1f ns, %.3f of lookup+call;"
                + " binding / lookup+call in a pass %.3f", gated - lookup, gated / lookup, binding / gated);
        // Far below the noise of the rows above: timed again on its own.
        double[] loop = new double[2];
        BenchNatives.gatePassLoop(PinlarkBench.QUICK ? 50 : 400, 20_000, loop);
        report.outf("the fork gate's pass in a loop of its own: %.2f ns (%.2f ns a call with it, %.2f without),"
                + " %.4f of lookup+call", loop[0] - loop[1], loop[0], loop[1], (loop[0] - loop[1]) / lookup);
        // The same ratio from a thread of its own calling the handler in a
        // tight loop: no board, no GetEnv or exception check in its floor.
        double[] probe = probe();
        report.outf("binding / lookup+call floor, side by side: bench %.3f (%.1f / %.1f ns);"
                + " probe %.3f (%.1f / %.1f ns; medians %.3f, %.1f / %.1f ns)", binding / lookup, binding, lookup,
                probe[0] / probe[2], probe[0], probe[2], probe[1] / probe[3], probe[1], probe[3]);
        report.outf("the probe against the bench's floor (lookup+call with GetEnv and exception check, %.1f ns):"
                + " %.3f (medians %.3f)", probe[4], probe[0] / probe[4], probe[1] / probe[5]);
        // Counted by scripts/bench.sh under callgrind before this JVM started.
        String[] instructions = System.getProperty("pinlark.bench.instructions", "").trim().split(" ");
        if (instructions.length == 2) {
            long bindingIns = Long.parseLong(instructions[0]);
            long floorIns = Long.parseLong(instructions[1]);
            report.outf("instructions per interrupt (callgrind, on a JVM of stubs): binding %d, lookup+call floor %d,"
                    + " the binding's own %d", bindingIns, floorIns, bindingIns - floorIns);
            section.put("instructions", Report.fields("binding", bindingIns, "floor", floorIns));
        }
        section.put("figures", Report.fields(
                "bindingPerCachedId", binding / cached,
                "naivePerBinding", naive / binding,
                "boardNs", board,
                "bindingBeyondBoardNs", binding - board,
                "cachedIdBeyondBoardNs", cached - board,
                "lookupNs", lookup - cached,
                "lookupPerCachedId", (lookup - cached) / cached,
                "bindingPerLookupCall", binding / lookup,
                "gatePassNs", gated - lookup,
                "gatedPerLookupCall", gated / lookup,
                "bindingPerGatedLookupCall", binding / gated,
                "gatePassLoopNs", loop[0] - loop[1],
                "gatePassLoopPerLookupCall", (loop[0] - loop[1]) / lookup,
                "probeBindingNs", probe[0],
                "probeFloorNs", probe[2],
                "probeBindingPerFloor", probe[0] / probe[2],
                "probeBindingMedianNs", probe[1],
                "probeFloorMedianNs", probe[3],
                "probeBindingPerFloorMedian", probe[1] / probe[3],
                "probeBenchFloorNs", probe[4],
                "probeBindingPerBenchFloor", probe[0] / probe[4]));
        report.goal("binding interrupts/s from one library thread (M/s)", 1e3 / binding, ">=", 5, "M/s");
        // The required per-interrupt lookup and call are the floor: the
        // binding's own bookkeeping must cost next to nothing beside them.
        report.goal("binding / lookup+call floor", binding / lookup, "<=", 1.02, "");
        report.goal("attach-per-interrupt / binding", naive / binding, ">=", 100, "");
    }
}
