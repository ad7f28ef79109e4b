package javapinlark.pins;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;

/**
 * What a path names, asked before it is opened: a FIFO blocks the open
 * until another process comes, and a device may never give an end.
 */
public final class FileKind {
    private FileKind() {
    }

    /** "a FIFO", "a character device", ...; null for a regular file or nothing at all. */
    public static String notAFile(Path p) {
        String kind = of(p);
        return kind == null || kind.equals("a file") ? null : kind;
    }

    /** "a directory", "a FIFO", ..., "a file"; null when nothing is there (a dangling link too). */
    public static String of(Path p) {
        int mode;
        try {
            mode = (Integer) Files.getAttribute(p, "unix:mode");
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException | SecurityException e) {
            if (!Files.exists(p, new LinkOption[0])) {
                return null;
            }
            return Files.isDirectory(p) ? "a directory" : Files.isRegularFile(p) ? "a file" : "not a file";
        }
        switch (mode & 0170000) {
            case 0100000:
                return "a file";
            case 0040000:
                return "a directory";
            case 0010000:
                return "a FIFO";
            case 0020000:
                return "a character device";
            case 0060000:
                return "a block device";
            case 0140000:
                return "a socket";
            default:
                return "not a file";
        }
    }
}
