package javapinlark.pins;

import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The profile's file format: the properties format's lines and escapes,
 * read strictly. UTF-8 (a byte-order mark is skipped), one KEY=VALUE per line
 * ('=', ':' or white space between them), '#' or '!' starting a comment line,
 * and an unescaped '#' ending a line's value, so that a value may carry a
 * comment after it. Escapes: \t \n \r \f, backslash-uXXXX, and a backslash
 * before any other character stands for that character. Continuation lines
 * are not read: a line ending in a lone backslash is refused. What
 * {@link #escape} writes, {@link #parse} reads back as it was.
 */
public final class ProfileFile {
    /** One KEY=VALUE of the file, with its line number. */
    public static final class Entry {
        public final String key;
        public final String value;
        public final int line;

        Entry(String key, String value, int line) {
            this.key = key;
            this.value = value;
            this.line = line;
        }
    }

    /** A line the format refuses; the message names the line. */
    public static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(int line, String reason) {
            super("line " + line + ": " + reason);
        }
    }

    private ProfileFile() {
    }

    public static List<Entry> parse(byte[] bytes) throws Refused {
        List<Entry> entries = new ArrayList<>();
        int start = bytes.length >= 3 && (bytes[0] & 0xff) == 0xef && (bytes[1] & 0xff) == 0xbb
                && (bytes[2] & 0xff) == 0xbf ? 3 : 0;
        int number = 0;
        while (start < bytes.length) {
            int end = start;
            while (end < bytes.length && bytes[end] != '\n' && bytes[end] != '\r') {
                end++;
            }
            number++;
            Entry e = line(decode(bytes, start, end, number), number);
            if (e != null) {
                entries.add(e);
            }
            // \r\n is one line end, as are \n and \r alone.
            start = end + (end + 1 < bytes.length && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
        }
        return entries;
    }

    private static String decode(byte[] bytes, int from, int to, int line) throws Refused {
        try {
            return StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes, from, to - from)).toString();
        } catch (CharacterCodingException e) {
            throw new Refused(line, "is not UTF-8 (write other characters as \\uXXXX)");
        }
    }

    private static boolean blank(char c) {
        return c == ' ' || c == '\t' || c == '\f';
    }

    /** The line's entry; null for a blank or comment line. */
    private static Entry line(String text, int number) throws Refused {
        int i = 0;
        while (i < text.length() && blank(text.charAt(i))) {
            i++;
        }
        if (i == text.length() || text.charAt(i) == '#' || text.charAt(i) == '!') {
            return null;
        }
        // Key and value as (character, escaped) pairs: an escaped '=' or blank is text, not syntax.
        StringBuilder chars = new StringBuilder();
        List<Boolean> escaped = new ArrayList<>();
        for (; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '#') {
                break;
            }
            if (c != '\\') {
                chars.append(c);
                escaped.add(false);
                continue;
            }
            if (++i == text.length()) {
                throw new Refused(number, "ends in a backslash: continuation lines are not read (\\\\ is a backslash)");
            }
            c = text.charAt(i);
            switch (c) {
                case 't':
                    c = '\t';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'u':
                    c = unicode(text, i + 1, number);
                    i += 4;
                    break;
                default:
                    break;
            }
            chars.append(c);
            escaped.add(true);
        }
        int k = 0;
        while (k < chars.length() && (escaped.get(k) || (chars.charAt(k) != '=' && chars.charAt(k) != ':'
                && !blank(chars.charAt(k))))) {
            k++;
        }
        String key = chars.substring(0, k);
        int v = k;
        while (v < chars.length() && !escaped.get(v) && blank(chars.charAt(v))) {
            v++;
        }
        if (v < chars.length() && !escaped.get(v) && (chars.charAt(v) == '=' || chars.charAt(v) == ':')) {
            v++;
            while (v < chars.length() && !escaped.get(v) && blank(chars.charAt(v))) {
                v++;
            }
        }
        int end = chars.length();
        while (end > v && !escaped.get(end - 1) && blank(chars.charAt(end - 1))) {
            end--;
        }
        if (key.isEmpty()) {
            throw new Refused(number, "has no key before its value");
        }
        return new Entry(key, chars.substring(v, end), number);
    }

    private static char unicode(String text, int at, int line) throws Refused {
        if (at + 4 > text.length()) {
            throw new Refused(line, "\\u needs four hexadecimal digits");
        }
        int c = 0;
        for (int i = at; i < at + 4; i++) {
            int d = Character.digit(text.charAt(i), 16);
            if (d < 0) {
                throw new Refused(line, "\\u needs four hexadecimal digits, not '" + text.substring(at, at + 4) + "'");
            }
            c = c * 16 + d;
        }
        return (char) c;
    }

    /**
     * A value as the file holds it: printable ASCII, everything else
     * escaped, and the characters that would end or split it ('=', ':', '#',
     * '!', the backslash, blanks at either end) escaped too. Keys are the profile's
     * own names, written as they are.
     */
    public static String escape(String text) {
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '\\':
                case '=':
                case ':':
                case '#':
                case '!':
                    s.append('\\').append(c);
                    break;
                case '\t':
                    s.append("\\t");
                    break;
                case '\n':
                    s.append("\\n");
                    break;
                case '\r':
                    s.append("\\r");
                    break;
                case '\f':
                    s.append("\\f");
                    break;
                case ' ':
                    // Blanks inside a value are text; at either end they would be trimmed.
                    s.append(i == 0 || i == text.length() - 1 ? "\\ " : " ");
                    break;
                default:
                    if (c < 0x20 || c > 0x7e) {
                        s.append(String.format("\\u%04x", (int) c));
                    } else {
                        s.append(c);
                    }
            }
        }
        return s.toString();
    }

    /** A comment's text on one line of printable ASCII: what would break the line out is escaped. */
    public static String comment(String text) {
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\') {
                s.append("\\\\");
            } else if (c < 0x20 || c > 0x7e) {
                s.append(String.format("\\u%04x", (int) c));
            } else {
                s.append(c);
            }
        }
        return s.toString();
    }
}
