package javapinlark.pins.check;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;

import javapinlark.pins.Args;

/**
 * --report and --write-profile: tried before the first call, so that a
 * mistyped path costs nothing; written after the run, the profile first,
 * each whatever became of the other.
 */
final class Outputs {
    private Outputs() {
    }

    static void probe(CheckOptions o) throws Args.Usage {
        Path report = o.report == null ? null : probe("--report", o.report);
        Path profile = o.writeProfile == null ? null : probe("--write-profile", o.writeProfile);
        if (report != null && report.equals(profile)) {
            throw new Args.Usage("--report and --write-profile name one file, " + o.report);
        }
    }

    /** The file, absolute; refused unless it can be written: an existing one is kept, a new one made and removed. */
    private static Path probe(String option, String file) throws Args.Usage {
        Path p;
        try {
            p = Paths.get(file).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            throw new Args.Usage(option + " '" + file + "' is no path: " + e.getReason());
        }
        if (Files.isDirectory(p)) {
            throw new Args.Usage(option + " " + file + " is a directory");
        }
        if (Files.exists(p)) {
            if (!Files.isWritable(p)) {
                throw new Args.Usage(option + " " + file + " cannot be written: permission denied");
            }
            return p;
        }
        try {
            Files.createFile(p);
            Files.delete(p);
        } catch (IOException e) {
            throw new Args.Usage(option + " " + file + " cannot be made: " + Args.reason(e));
        }
        return p;
    }

    static int write(CheckOptions o, CheckResults r, Findings f, PrintStream out, int status) {
        if (o.writeProfile != null) {
            try {
                FoundProfile.write(o, f);
                out.println("profile written to " + o.writeProfile + ": review it, then pass it with --profile");
            } catch (IOException e) {
                out.println("pins: check: cannot write the profile " + o.writeProfile + ": " + Args.reason(e));
                status = 1;
            }
        }
        if (o.report != null) {
            try {
                r.writeReport(o.report);
            } catch (IOException e) {
                out.println("pins: check: cannot write the report " + o.report + ": " + Args.reason(e));
                status = 1;
            }
        }
        return status;
    }
}
