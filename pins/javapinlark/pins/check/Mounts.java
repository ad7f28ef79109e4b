package javapinlark.pins.check;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/** Which mount a directory is on, from /proc/self/mountinfo: a noexec one maps no code. */
final class Mounts {
    private Mounts() {
    }

    /** The mount point of dir's mount when that mount is noexec; null when it is not, or cannot be told. */
    static String noexecMount(Path dir) {
        Path real;
        try {
            real = dir.toRealPath();
        } catch (IOException e) {
            return null;
        }
        String best = null;
        boolean noexec = false;
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/mountinfo"), StandardCharsets.UTF_8)) {
                // id parent dev root mount-point options ...
                String[] f = line.split(" ");
                if (f.length < 6) {
                    continue;
                }
                String point = unescape(f[4]);
                // The last of equal mount points is the one on top.
                if (real.startsWith(Paths.get(point)) && (best == null || point.length() >= best.length())) {
                    best = point;
                    noexec = ("," + f[5] + ",").contains(",noexec,");
                }
            }
        } catch (IOException | RuntimeException e) {
            return null;
        }
        return noexec ? best : null;
    }

    /** Blanks and the like are written as octal escapes: \040. */
    private static String unescape(String s) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '\\' && i + 3 < s.length() && s.substring(i + 1, i + 4).matches("[0-7]{3}")) {
                b.append((char) Integer.parseInt(s.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }
}
