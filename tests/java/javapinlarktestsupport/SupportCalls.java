package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;

/**
 * Calls of {@link SupportMain} made in turn in one JVM of their own, and
 * what each of them printed: where a JVM takes seconds to start, one per
 * call would be most of a suite's time.
 */
final class SupportCalls {
    final Processes.Run run;
    private final int count;
    /** Whether the JVM ended well and warned of nothing: judged once, for every call. */
    private final boolean sound;

    /**
     * Runs {@code mode} ({@code exec} or {@code stop}) with the arguments
     * of each call in turn; in a session of its own when {@code ownSession}.
     */
    SupportCalls(boolean ownSession, String mode, List<String[]> calls) throws Exception {
        List<String> args = new ArrayList<>();
        args.add(mode);
        for (String[] call : calls) {
            for (String arg : call) {
                args.add(arg);
            }
        }
        count = calls.size();
        // A bound against a hang; a call may fork a shell.
        run = Processes.runSupportMain(ownSession, 60 + 10 * count, args.toArray(new String[0]));
        sound = run.exitCode == 0
                && !(run.out.matches(Processes.JNI_WARNING) || run.err.matches(Processes.JNI_WARNING))
                && run.out.startsWith(SupportMain.BEFORE + SupportMain.callMarker(0))
                && run.out.endsWith(SupportMain.RETURNED);
    }

    /**
     * What call {@code i} printed: from its marker up to the next call's, or
     * to the end of the calls. Fails unless the JVM ended well, warned of
     * nothing and the call returned.
     */
    String printedBy(int i) {
        assertTrue(sound, run::toString);
        int from = run.out.indexOf(SupportMain.callMarker(i));
        assertTrue(from >= 0, () -> "no call " + i + "\n" + run);
        from += SupportMain.callMarker(i).length();
        String next = i + 1 < count ? SupportMain.callMarker(i + 1) : SupportMain.RETURNED;
        int to = run.out.indexOf(next, from);
        assertTrue(to >= 0, () -> "call " + i + " did not return\n" + run);
        return run.out.substring(from, to);
    }
}
