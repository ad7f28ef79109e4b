package javapinlark.pins.check;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

import javapinlarktestsupport.GPIOTestSupport;

/**
 * What a forked child of the check does at its end: has a shell write its
 * report whole (written aside, then renamed) and kill it. The child has
 * only the thread that forked: no garbage collector, no reference handler
 * or cleaner, and a lock another thread held at the fork stays held, a
 * Java monitor as much as a JVM lock. Java's file writing takes the
 * cleaner's monitor (each channel registers its descriptor there), which
 * the cleaner's thread holds after a collection; the shell takes none. So
 * the child's Java is only pin calls and string work, and every call it
 * makes is made once in the parent before the fork (rehearse).
 */
final class ChildSide {
    /** The shell's $PPID is the child that runs it. */
    private static final String KILL = "kill -KILL $PPID";

    private ChildSide() {
    }

    /** In a forked child: the report written whole, then the child ended by the shell. Never returns. */
    static void ends(Path file, String text) {
        GPIOTestSupport.wrapperExecCommand(endCommand(file, text), null);
        for (;;) {
            Runtime.getRuntime().halt(1);
        }
    }

    /** In a forked child: writes the report whole, then waits to be stopped, ending itself after ns. */
    static void reportsAndWaits(Path file, String text, long ns) {
        GPIOTestSupport.wrapperExecCommand(write(file, text), null);
        sleepsThenEnds(ns);
    }

    static void sleepsThenEnds(long ns) {
        sleep(ns);
        GPIOTestSupport.wrapperExecCommand(KILL, null);
        for (;;) {
            Runtime.getRuntime().halt(1);
        }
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

    /** The shell command that writes the report and ends the child. */
    private static String endCommand(Path file, String text) {
        return write(file, text) + "; " + KILL;
    }

    /** The shell command that writes text to file.partial and renames it to file. */
    private static String write(Path file, String text) {
        String to = file.toString();
        return "printf '%s' " + quoted(text) + " > " + quoted(to + ".partial") + " && mv -f " + quoted(to + ".partial")
                + " " + quoted(to);
    }

    /** Single quotes for the shell: nothing inside them is special but the quote itself. */
    private static String quoted(String s) {
        return "'" + s.replace("'", "'\\''") + "'";
    }

    /**
     * In the parent: the end of every child's path, once, so that the child
     * links nothing new: the report's command made and run, the sleep.
     */
    static void rehearse(Path dir) throws IOException {
        Path scratch = dir.resolve("pins-check-rehearsal.done");
        GPIOTestSupport.wrapperExecCommand(write(scratch, "rehearsal " + 1 + " 'quoted'"), null);
        if (!Files.exists(scratch)) {
            throw new IOException("the shell wrote no " + scratch);
        }
        Files.delete(scratch);
        // Made, not run: every string the child's commands are made of is in use once.
        if (endCommand(scratch, "rehearsal").isEmpty() || KILL.isEmpty()) {
            throw new IOException("no command");
        }
        sleep(1_000_000L);
    }
}
