package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import javapinlark.pins.Profile;

/**
 * The checks that fork, in a JVM of their own that pins check starts with
 * -Xint. A forked child has only the forking thread; a lock that another
 * thread held at the fork stays held in it. Without a JIT compiler there is
 * no compiler thread to hold one, nor code being installed, so what the
 * child's fate shows is the board's library, not the JVM's timing. The
 * lines go to standard output for the check to relay.
 */
public final class ForkChecks {
    private ForkChecks() {
    }

    public static void main(String[] argv) throws Exception {
        List<String> args = new ArrayList<>(Arrays.asList(argv));
        Profile.use(Profile.take(args, null));
        Check.Options o = Check.parse(args);
        CheckResults r = new CheckResults(System.out, true);
        SupportChecks.forkInfoStop(o, r);
        SupportChecks.forkSafety(o, r);
        System.out.flush();
        System.exit(0);
    }
}
