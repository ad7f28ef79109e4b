package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import javapinlark.pins.Profile;

/**
 * The checks that fork, in a JVM of their own that pins check starts with
 * -Xint. A forked child has only the forking thread; a lock that another
 * thread held at the fork stays held in it. Without a JIT compiler there is
 * no compiler thread to hold one, nor code being installed; the rest a child
 * could need (classes, a collection) is seen to before each fork. The lines
 * go to standard output for the check to relay. A watchdog ends this JVM at
 * its bound, with its children: none is left holding the check's pipe.
 */
public final class ForkChecks {
    private ForkChecks() {
    }

    public static void main(String[] argv) throws Exception {
        List<String> args = new ArrayList<>(Arrays.asList(argv));
        String notRun = null;
        int at = args.indexOf(ForkArgs.NOT_RUN);
        if (at >= 0 && at + 1 < args.size()) {
            notRun = args.remove(at + 1);
            args.remove(at);
        }
        Profile.use(Profile.take(args, null));
        CheckOptions o = CheckOptions.parse(args);
        CheckResults r = new CheckResults(System.out, true);
        watchdog(ForkArgs.boundNs(o));
        ForkSupportChecks.run(o, r);
        ForkSafetyCheck.run(o, r, notRun);
        System.out.flush();
        System.exit(0);
    }

    private static void watchdog(long ns) {
        Thread w = new Thread(() -> {
            long end = System.nanoTime() + ns;
            try {
                while (System.nanoTime() - end < 0) {
                    Thread.sleep(Math.max(1, (end - System.nanoTime()) / 1_000_000));
                }
            } catch (InterruptedException e) {
                return;
            }
            List<Integer> killed = Children.killAll();
            System.out.println(CheckResults.FAIL + "\t" + Groups.FORK_SAFETY + "\tchecks' JVM\tdid not finish within "
                    + Text.seconds(ns) + "; killed its children " + killed);
            System.out.flush();
            Runtime.getRuntime().halt(1);
        }, "pins-check-watchdog");
        w.setDaemon(true);
        w.start();
    }
}
