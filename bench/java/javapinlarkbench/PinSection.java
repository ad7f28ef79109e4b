package javapinlarkbench;

import static javapinlarkbench.PinlarkBench.OUT_PIN;
import static javapinlarkbench.PinlarkBench.find;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

import javapinlark.GPIOAccess;

/** Pin calls from a Java thread: the binding beside the floor natives and the foreign function calls. */
final class PinSection {
    static final int ROUNDS = PinlarkBench.QUICK ? 15 : 151;

    static final String EMPTY = "jni: empty static native";
    static final String FLOOR_GET = "floor: get+getLastResult (bench native)";
    static final String FLOOR_SET = "floor: set+getLastResult (bench native)";
    static final String FLOOR_USABLE = "floor: isPinUsable (bench native)";
    static final String FLOOR_LAST = "floor: read code (bench native)";
    static final String W_GET = "binding: wrapperGet";
    static final String W_SET = "binding: wrapperSet";
    static final String W_USABLE = "binding: wrapperIsPinUsable";
    static final String W_LAST = "binding: wrapperGetLastResult";

    private PinSection() {
    }

    static void run(Report report) {
        Report.Section section = report.section("pins");
        List<Variant> variants = variants();
        List<Variant> ffm = ffmVariants(report, section);
        variants.addAll(ffm);
        List<Harness.Stats> stats = Harness.run(variants, ROUNDS, PinlarkBench.MIN_BATCH_NS, PinlarkBench.WARMUP_NS,
                20_000);
        section.heading("Pin calls (Java thread -> library)");
        section.table(stats, false);

        double get = find(stats, W_GET).minNs;
        double set = find(stats, W_SET).minNs;
        double usable = find(stats, W_USABLE).minNs;
        double last = find(stats, W_LAST).minNs;
        double getFloor = get / find(stats, FLOOR_GET).minNs;
        double setFloor = set / find(stats, FLOOR_SET).minNs;
        double usableFloor = usable / find(stats, FLOOR_USABLE).minNs;
        double lastFloor = last / find(stats, FLOOR_LAST).minNs;
        report.out("");
        report.outf("ratios of minimums: wrapperGet/floor %.3f, wrapperSet/floor %.3f, wrapperIsPinUsable/floor %.3f,"
                + " wrapperGetLastResult/floor %.3f", getFloor, setFloor, usableFloor, lastFloor);
        section.put("ratiosToFloor", Report.fields("wrapperGet", getFloor, "wrapperSet", setFloor,
                "wrapperIsPinUsable", usableFloor, "wrapperGetLastResult", lastFloor));
        report.goal("recording wrapperGet / floor", getFloor, "<=", 1.05, "");
        report.goal("recording wrapperSet / floor", setFloor, "<=", 1.05, "");
        report.goal("forwarding wrapperIsPinUsable / floor", usableFloor, "<=", 1.02, "");
        report.goal("wrapperGetLastResult / floor read", lastFloor, "<=", 1.02, "");
        if (ffm.isEmpty()) {
            report.skipGoal("binding no slower than the foreign function pair", "no JDK 22+ in this run");
            return;
        }
        double getFfm = get / find(stats, FfmNames.GET).minNs;
        double setFfm = set / find(stats, FfmNames.SET).minNs;
        double usableFfm = usable / find(stats, FfmNames.USABLE).minNs;
        double getCritical = get / find(stats, FfmNames.CRITICAL_GET).minNs;
        double setCritical = set / find(stats, FfmNames.CRITICAL_SET).minNs;
        double usableCritical = usable / find(stats, FfmNames.CRITICAL_USABLE).minNs;
        report.goal("wrapperGet / ffm get+getLastResult", getFfm, "<=", 1.0, "");
        report.goal("wrapperSet / ffm set+getLastResult", setFfm, "<=", 1.0, "");
        report.outf("beside the foreign function calls: wrapperGet/ffm %.3f, wrapperSet/ffm %.3f,"
                + " wrapperIsPinUsable/ffm %.3f (critical downcalls: %.3f, %.3f, %.3f)", getFfm, setFfm, usableFfm,
                getCritical, setCritical, usableCritical);
        section.put("ratiosToFfm", Report.fields("wrapperGet", getFfm, "wrapperSet", setFfm,
                "wrapperIsPinUsable", usableFfm));
        section.put("ratiosToFfmCritical", Report.fields("wrapperGet", getCritical, "wrapperSet", setCritical,
                "wrapperIsPinUsable", usableCritical));
    }

    /** The floor natives and the binding's calls; the resources section counts their allocations. */
    static List<Variant> variants() {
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
    static List<Variant> ffmVariants(Report report, Report.Section section) {
        int feature = javaFeature();
        String skipped;
        if (feature < 22) {
            skipped = "this JVM is Java " + feature + " (the foreign function API needs 22+);"
                    + " scripts/bench.sh picks a JDK 22+ when one is installed";
        } else {
            try {
                Class<?> c = Class.forName("javapinlarkbench.FfmPins");
                Method m = c.getMethod("variants", int.class);
                return (List<Variant>) m.invoke(null, OUT_PIN);
            } catch (ClassNotFoundException e) {
                skipped = "javapinlarkbench.FfmPins is not on the class path (built by scripts/bench.sh"
                        + " with a JDK 22+)";
            } catch (ReflectiveOperationException e) {
                skipped = String.valueOf(e.getCause());
            }
        }
        report.out("ffm: skipped, " + skipped);
        section.put("ffmSkipped", skipped);
        return new ArrayList<>();
    }

    static int javaFeature() {
        String v = System.getProperty("java.specification.version");
        return v.startsWith("1.") ? Integer.parseInt(v.substring(2)) : Integer.parseInt(v);
    }
}
