package javapinlark.pins.check;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.concurrent.ThreadLocalRandom;

import javapinlark.pins.Args;
import javapinlark.pins.FileKind;

/**
 * --report and --write-profile: tried before the first call, so that a
 * mistyped path costs nothing. Neither is opened: each is written to a new
 * file beside it and renamed over it, so that a FIFO or a device put at the
 * name during the run cannot hold the check past its bound.
 */
final class OutputFiles {
    private OutputFiles() {
    }

    static void probe(CheckOptions o) throws Args.Usage {
        Path report = o.report == null ? null : probe("--report", o.report);
        Path profile = o.writeProfile == null ? null : probe("--write-profile", o.writeProfile);
        if (report != null && report.equals(profile)) {
            throw new Args.Usage("--report and --write-profile name one file, " + o.report);
        }
    }

    /** The file, absolute; refused unless it is a file or nothing, in a directory where one can be made. */
    private static Path probe(String option, String file) throws Args.Usage {
        Path p;
        try {
            p = Paths.get(file).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            throw new Args.Usage(option + " '" + file + "' is no path: " + e.getReason());
        }
        String kind = FileKind.of(p);
        if (kind != null && !kind.equals("a file")) {
            throw new Args.Usage(option + " " + file + " is " + kind
                    + (kind.equals("a directory") ? "" : ", not a file"));
        }
        if (kind != null && !Files.isWritable(p)) {
            throw new Args.Usage(option + " " + file + " cannot be written: permission denied");
        }
        try {
            Files.delete(partial(p));
        } catch (IOException e) {
            throw new Args.Usage(option + " " + file + " cannot be made: " + Args.reason(e));
        }
        return p;
    }

    /** A new file beside p, made with the user's mode (a temporary file's would be 0600). */
    private static Path partial(Path p) throws IOException {
        for (int i = 0;; i++) {
            Path partial = p.resolveSibling("." + p.getFileName() + "."
                    + Long.toHexString(ThreadLocalRandom.current().nextLong()) + ".partial");
            try {
                return Files.createFile(partial);
            } catch (FileAlreadyExistsException e) {
                if (i == 10) {
                    throw e;
                }
            }
        }
    }

    /** Writes a new file beside `file` and renames it over `file`. */
    static void replace(String file, byte[] bytes) throws IOException {
        Path p = Paths.get(file).toAbsolutePath().normalize();
        Path partial = partial(p);
        try {
            Files.write(partial, bytes);
            Files.move(partial, p, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(partial);
        }
    }
}
