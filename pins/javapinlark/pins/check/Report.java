package javapinlark.pins.check;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Map;

import javapinlark.pins.Version;

/** --report: every line and fact of the run as JSON, for a bug report; numbers and booleans typed. */
final class Report {
    private Report() {
    }

    /** The run as JSON, renamed into place. */
    static void write(CheckResults r, String file) throws IOException {
        StringBuilder s = new StringBuilder();
        s.append("{\n  \"tool\": ").append(json("pins check")).append(",\n  \"version\": ").append(json(Version.of()));
        s.append(",\n  \"summary\": ").append(json(r.summary()));
        s.append(",\n  \"passed\": ").append(r.count(CheckResults.PASS)).append(", \"failed\": ")
                .append(r.count(CheckResults.FAIL)).append(", \"skipped\": ").append(r.count(CheckResults.SKIP));
        s.append(",\n  \"facts\": {");
        String sep = "\n";
        for (Map.Entry<String, Object> e : r.facts.entrySet()) {
            s.append(sep).append("    ").append(json(e.getKey())).append(": ").append(value(e.getValue()));
            sep = ",\n";
        }
        s.append("\n  },\n  \"checks\": [");
        sep = "\n";
        for (CheckResults.Line l : r.lines) {
            s.append(sep).append("    {\"status\": ").append(json(l.status)).append(", \"group\": ").append(json(l.group))
                    .append(", \"check\": ").append(json(l.name)).append(", \"detail\": ").append(json(l.detail))
                    .append('}');
            sep = ",\n";
        }
        s.append("\n  ]\n}\n");
        OutputFiles.replace(file, s.toString().getBytes(StandardCharsets.UTF_8));
    }

    /** JSON of its type: null, a number, a boolean, an object of a map; anything else as a string. */
    private static String value(Object v) {
        if (v == null || (v instanceof Double || v instanceof Float) && !Double.isFinite(((Number) v).doubleValue())) {
            return "null";
        }
        if (v instanceof Number || v instanceof Boolean) {
            return v.toString();
        }
        if (v instanceof Map) {
            StringBuilder s = new StringBuilder("{");
            String sep = "";
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                s.append(sep).append(json(String.valueOf(e.getKey()))).append(": ").append(value(e.getValue()));
                sep = ", ";
            }
            return s.append('}').toString();
        }
        return json(String.valueOf(v));
    }

    static String json(String text) {
        StringBuilder s = new StringBuilder("\"");
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') {
                s.append('\\').append(c);
            } else if (c < 0x20) {
                s.append(String.format("\\u%04x", (int) c));
            } else {
                s.append(c);
            }
        }
        return s.append('"').toString();
    }
}
