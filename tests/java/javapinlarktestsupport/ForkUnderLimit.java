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
        System.out.println(READY + pid);
        System.out.flush();
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8)).readLine();
        int result = GPIOTestSupport.wrapperForkSet(1, args[0], "under limit");
        if (result == 0) {
            // Only if the limit did not hold: end this child at once.
            GPIOTestSupport.wrapperExecCommand("kill -KILL $PPID", null);
        }
        System.out.println(RESULT + result);
        System.out.flush();
        // halt: no further thread is needed to leave, and none could be made.
        Runtime.getRuntime().halt(0);
    }
}
