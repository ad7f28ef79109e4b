package javapinlarkbench;

/** Names of the foreign function variants, shared with FfmPins (built only with a JDK 22+). */
public final class FfmNames {
    public static final String GET = "ffm: get+getLastResult, store code";
    public static final String SET = "ffm: set+getLastResult, store code";
    public static final String USABLE = "ffm: isPinUsable";
    public static final String CRITICAL_GET = "ffm critical: get+getLastResult, store code";
    public static final String CRITICAL_SET = "ffm critical: set+getLastResult, store code";
    public static final String CRITICAL_USABLE = "ffm critical: isPinUsable";

    private FfmNames() {
    }
}
