package javapinlarkbench;

/** One thing to time. run(reps) performs reps operations. */
public abstract class Variant {
    public final String name;

    protected Variant(String name) {
        this.name = name;
    }

    /** Untimed, before each batch. */
    public void beforeBatch() {
    }

    /** Timed: performs reps operations; the result goes to the harness's sink. */
    public abstract long run(int reps);

    /** Untimed, after each batch: throws if the batch did not do all it claims. */
    public void afterBatch(int reps) {
    }
}
