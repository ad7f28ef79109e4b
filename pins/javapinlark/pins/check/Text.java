package javapinlark.pins.check;

/** How the lines write times and text. */
final class Text {
    private Text() {
    }

    /** "10.0 s". */
    static String seconds(long ns) {
        return String.format("%.1f s", ns / 1e9);
    }

    /** "604 us", "30.4 ms". */
    static String micros(long ns) {
        return ns >= 10_000_000 ? String.format("%.1f ms", ns / 1e6) : String.format("%.0f us", ns / 1e3);
    }

    /** Line feeds and tabs written as backslash-n and backslash-t, for text on one line. */
    static String visible(String s) {
        return s.replace("\n", "\\n").replace("\t", "\\t");
    }
}
