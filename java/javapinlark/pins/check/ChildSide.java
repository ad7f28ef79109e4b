package javapinlark.pins.check;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

import javapinlarktestsupport.GPIOTestSupport;

/**
 * What a forked child of the check does at its end: writes its report
 * whole (written aside, then renamed), and has a shell kill it. The child
 * has only the thread that forked: no garbage collector, no JIT compiler,
 * and a JVM lock another thread held at the fork stays held. So every
 * class it uses is loaded, and every call it makes made once, in the
 * parent before the fork (rehearse), and it allocates little.
 */
final class ChildSide {
    private ChildSide() {
    }

    /** In a forked child: writes the report whole and has a shell end the child. Never returns. */
    static void ends(Path file, String text) {
        try {
            writeWhole(file, text);
        } catch (Throwable t) {
            // the parent sees no report
        } finally {
            end();
        }
    }

    /** In a forked child: writes the report whole, then waits to be stopped, ending itself after ns. */
    static void reportsAndWaits(Path file, String text, long ns) {
        try {
            writeWhole(file, text);
        } catch (Throwable t) {
            // the parent sees no report
        } finally {
            sleepsThenEnds(ns);
        }
    }

    static void sleepsThenEnds(long ns) {
        sleep(ns);
        end();
    }

    private static void sleep(long ns) {
        long end = System.nanoTime() + ns;
        while (System.nanoTime() - end < 0) {
            try {
                Thread.sleep(Math.max(1, Math.min(50, (end - System.nanoTime()) / 1_000_000)));
            } catch (InterruptedException e) {
                // only the end counts
            }
        }
    }

    private static void writeWhole(Path file, String text) throws IOException {
        Path partial = file.resolveSibling(file.getFileName() + ".partial");
        Files.write(partial, text.getBytes(StandardCharsets.UTF_8));
        Files.move(partial, file, StandardCopyOption.ATOMIC_MOVE);
    }

    private static void end() {
        // $PPID in the shell is this child.
        GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
        for (;;) {
            Runtime.getRuntime().halt(1);
        }
    }

    /**
     * In the parent: the end of every child's path, once, so that the child
     * loads and links no class there: a report written aside and moved, the
     * sleep, the shell run (with a command that ends nothing).
     */
    static void rehearse(Path dir) throws IOException {
        Path scratch = dir.resolve("pins-check-rehearsal.done");
        writeWhole(scratch, "rehearsal " + 1);
        Files.delete(scratch);
        sleep(1_000_000L);
        GPIOTestSupport.wrapperExecCommand(":", null);
    }
}
