package javapinlark.pins.check;

import java.util.ArrayList;
import java.util.List;

/** What the checks found out, for --write-profile. */
final class Findings {
    Integer okSeen;
    String okSeenOn;
    Integer badPinCode;
    boolean irqTypesConfirmed;
    /** The edge check's interrupt reported the rising type. */
    boolean edgeRising;
    /** IN followed OUT's level: without that, no interrupt can come. */
    boolean loopbackWired;
    /** The loopback check's name, for "not run" lines of the checks that rely on it. */
    String loopbackCheck = "loopback";
    /** The check that failed to see a good call leave the success code, or null. */
    String okCodeFailed;
    /** The check that saw no interrupt come at all, or null. */
    String noInterrupts;
    final List<String> typesSeen = new ArrayList<>();

    /** Why the fork-safety child cannot be judged: a check it relies on that failed; null when none did. */
    String forkSafetyNotRun(CheckOptions o) {
        if (okCodeFailed != null) {
            return okCodeFailed;
        }
        if (o.loopIn != null && !loopbackWired) {
            return loopbackCheck;
        }
        return noInterrupts;
    }
}
