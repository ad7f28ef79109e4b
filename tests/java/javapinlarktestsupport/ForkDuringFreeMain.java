package javapinlarktestsupport;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Forks this JVM with wrapperForkSet while another of its threads is
 * parked inside free(), the allocator's lock held. The child's first
 * allocations come at once: wrapperForkSet releases its strings (free())
 * before it returns into Java, which then writes a file. Argument: a
 * directory of its own. Prints {@code parked}, {@code report} (what the
 * child's copy of the process had: {@code c} the thread parked, {@code f}
 * not) and {@code child allocated} or {@code child stuck}; exits 0 when the
 * thread was parked and the child allocated with the lock free, {@value
 * #CANNOT_PARK} where this allocator cannot be parked.
 */
final class ForkDuringFreeMain {
    static final int CANNOT_PARK = 2;
    private static final int ID = 1;
    private static final long CHILD_LIMIT_MILLIS = 10_000;

    private ForkDuringFreeMain() {
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        Path dir = Paths.get(args[0]);
        String pattern = dir + "/rec%d";
        Path allocated = dir.resolve("allocated");
        Path report = dir.resolve("report");
        // The child's steps once here first: what it loads and links then is
        // the parent's already (a JVM lock the child could meet is another matter).
        live(dir.resolve("rehearsal"), 0, true);
        if (!AllocatorPark.armForNextFork(report.toString())) {
            System.out.println("this allocator cannot be parked");
            System.exit(CANNOT_PARK);
        }
        int pid = GPIOTestSupport.wrapperForkSet(ID, pattern, "allocates");
        if (pid == 0) {
            live(allocated, 30_000, false);
        }
        boolean parked = AllocatorPark.end();
        long deadline = System.nanoTime() + CHILD_LIMIT_MILLIS * 1_000_000L;
        while (!Files.exists(allocated) && System.nanoTime() - deadline < 0) {
            Thread.sleep(10);
        }
        boolean done = Files.exists(allocated);
        GPIOTestSupport.wrapperForkStop(ID, pattern);
        byte[] reported = Files.readAllBytes(report);
        String byteSeen = reported.length == 0 ? "none" : new String(reported, StandardCharsets.US_ASCII);
        System.out.println("forked " + pid + ", parked " + parked + ", report " + byteSeen + ", child "
                + (done ? "allocated" : "stuck (nothing within " + CHILD_LIMIT_MILLIS + " ms)"));
        System.exit(pid > 0 && parked && done && byteSeen.equals("f") ? 0 : 1);
    }

    /** Writes the file, then sleeps out its life and ends itself (the rehearsal returns). */
    private static void live(Path file, long lifeMillis, boolean rehearsal) throws IOException {
        Files.write(file, "allocated\n".getBytes(StandardCharsets.US_ASCII));
        String end = rehearsal ? ":" : "kill -KILL $PPID";
        long deadline = System.nanoTime() + lifeMillis * 1_000_000L;
        do {
            try {
                Thread.sleep(rehearsal ? 1 : 100);
            } catch (InterruptedException e) {
                // the life's end is what counts
            }
        } while (System.nanoTime() - deadline < 0);
        GPIOTestSupport.wrapperExecCommand(end, null);
    }
}
