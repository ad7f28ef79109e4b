package javapinlark.pins.check;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

import javapinlark.GPIOAccess;
import javapinlarktestsupport.GPIOTestSupport;

/**
 * 6 test support, in the forking JVM: fork, record, info and stop on this
 * board's /proc. A child that writes nothing is stopped, killed when the
 * stop does not end it, and reported with where it waits.
 */
final class ForkSupportChecks {

    private ForkSupportChecks() {
    }

    /** The first child's work: one pin call, its report. */
    private static String pinCall(int pin) {
        GPIOAccess.wrapperGet(pin);
        return "pin call on " + pin + " left " + GPIOAccess.wrapperGetLastResult();
    }

    static void run(CheckOptions o, CheckResults r) throws InterruptedException {
        String pattern = Children.pattern(o.records);
        Path done = Paths.get(o.records, "pins-check-1.done");
        int pin = o.driven() != null ? o.driven() : o.badPin;
        try {
            Files.deleteIfExists(done);
            Prefork.collect();
            ChildSide.rehearse(done.getParent());
            pinCall(pin);
            int pid = GPIOTestSupport.wrapperForkSet(1, pattern, "pins check: ends itself");
            if (pid == 0) {
                ChildSide.ends(done, pinCall(pin));
            }
            Children.forked(pid);
            if (pid < 0) {
                r.fail(Groups.TEST_SUPPORT, "fork", "wrapperForkSet returned " + pid + " (records in " + o.records + ")");
            } else {
                String report = Children.waitForFile(done, o.childTimeoutNs);
                Files.deleteIfExists(done);
                boolean ended = report != null && Children.waitEnded(pid, o.childTimeoutNs);
                List<StuckProcess.Task> tasks = report == null || !ended ? StuckProcess.tasks(pid) : null;
                String where = tasks == null ? "" : "; " + StuckProcess.where(tasks);
                String stopped = Children.stop(1, pattern, pid);
                if (report == null) {
                    judgeStuck(r, "fork", tasks, "child " + pid + " wrote nothing within "
                            + Text.seconds(o.childTimeoutNs) + where + "; stopped it" + stopped);
                } else {
                    r.expect(ended, Groups.TEST_SUPPORT, "fork", "child " + pid + ": " + report + ", wrote its file, "
                            + (ended ? "ended" : "did not end" + where + stopped));
                }
            }

            Prefork.collect();
            ChildSide.rehearse(done.getParent());
            int sleeper = GPIOTestSupport.wrapperForkSet(2, pattern, "pins check: sleeper");
            if (sleeper == 0) {
                ChildSide.sleepsThenEnds(3 * o.childTimeoutNs);
            }
            Children.forked(sleeper);
            if (sleeper < 0) {
                r.fail(Groups.TEST_SUPPORT, "info", "wrapperForkSet returned " + sleeper);
                r.skip(Groups.TEST_SUPPORT, "stop", "no child to stop");
                return;
            }
            String info = GPIOTestSupport.wrapperForkInfo(2, pattern);
            String expected = "\tProcess Id:" + sleeper + "\n\tpins check: sleeper";
            r.expect(info.equals(expected), Groups.TEST_SUPPORT, "info", "'" + Text.visible(info) + "'"
                    + (info.equals(expected) ? "" : ", expected '" + Text.visible(expected) + "'"));
            GPIOTestSupport.wrapperForkStop(2, pattern);
            boolean gone = !Files.exists(Paths.get(String.format(pattern, 2)));
            boolean ended = Children.waitEnded(sleeper, Children.STOP_NS);
            List<StuckProcess.Task> tasks = ended ? null : StuckProcess.tasks(sleeper);
            String killed = ended ? "" : "; " + StuckProcess.where(tasks) + Children.stop(2, pattern, sleeper);
            String seen = "child " + sleeper + (ended ? " ended" : " did not end on SIGTERM") + killed + ", its record "
                    + (gone ? "removed" : "still there");
            if (ended || !gone) {
                r.expect(gone && ended, Groups.TEST_SUPPORT, "stop", seen);
            } else {
                judgeStuck(r, "stop", tasks, seen);
            }
        } catch (IOException e) {
            r.fail(Groups.TEST_SUPPORT, "fork", "records in " + o.records + ": " + e);
        }
    }

    /**
     * A stuck child fails the test support, unless it waits in the board's
     * library, whose fork handlers every fork runs: that is 7 fork safety's
     * to judge, with a child of its own.
     */
    private static void judgeStuck(CheckResults r, String name, List<StuckProcess.Task> tasks, String seen) {
        if (StuckProcess.inBoardLibrary(tasks)) {
            r.skip(Groups.TEST_SUPPORT, name, "not judged: " + seen + " (see 7 fork safety)");
        } else {
            r.fail(Groups.TEST_SUPPORT, name, seen);
        }
    }
}
