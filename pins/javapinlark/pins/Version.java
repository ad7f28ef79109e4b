package javapinlark.pins;

/** The tool's version: the jar's Implementation-Version. */
public final class Version {
    private Version() {
    }

    public static String of() {
        Package p = Version.class.getPackage();
        String v = p == null ? null : p.getImplementationVersion();
        return v == null ? "(version unknown: not run from javapinlark.jar)" : v;
    }
}
