package javapinlarktestsupport;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * Forks once its parent has lowered this JVM's process limit: prints its pid,
 * waits for a line on standard input, forks, prints the result.
 * Argument: the record pattern.
 */
public final class ForkUnderLimit {
    static final String READY = "ready ";
    static final String RESULT = "fork=";

    private ForkUnderLimit() {
    }

    public static void main(String[] args) throws Exception {
        String pid = new File("/proc/self").getCanonicalFile().getName();
        // What a child would do, done here first, so a child (made only if
        // the limit fails to hold) does nothing new to the JVM.
        endChild(true);
        System.out.println(READY + pid);
        System.out.flush();
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8)).readLine();
        int result = GPIOTestSupport.wrapperForkSet(1, args[0], "under limit");
        if (result == 0) {
            // Only if the limit did not hold: end this child at once.
            endChild(false);
        }
        System.out.println(RESULT + result);
        System.out.flush();
        // halt: no further thread is needed to leave, and none could be made.
        Runtime.getRuntime().halt(0);
    }

    /** Has a shell kill the child ($PPID there); rehearsed with a shell that ends nothing. */
    private static void endChild(boolean rehearsal) {
        String end = "kill -KILL $PPID";
        if (rehearsal) {
            end = ":";
        }
        GPIOTestSupport.wrapperExecCommand(end, null);
    }
}
