package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Records that outlive the JVM that wrote them, as the clean-up at the
 * start of a test run finds them: a child still running is reported and
 * stopped; a child that ended and was reaped has left its pid to the
 * kernel, and whoever got it next is neither reported nor signalled.
 */
class StaleRecordTest {
    private static final int ID = 1;

    @TempDir
    Path dir;

    private int leftover = -1;

    @AfterEach
    void killLeftover() throws IOException, InterruptedException {
        Processes.killHard(leftover);
    }

    private static int forkedPid(Processes.Run run) {
        for (String line : run.out.split("\n")) {
            if (line.startsWith(SupportMain.FORKED)) {
                return Integer.parseInt(line.substring(SupportMain.FORKED.length()));
            }
        }
        throw new AssertionError("no fork result:\n" + run);
    }

    @Test
    void aLiveChildOfAnEndedJvmIsReportedAndStoppedByALaterOne() throws Exception {
        String pattern = dir + "/leftover%d";
        Processes.Run run = Processes.runSupportMain(false, "fork", Integer.toString(ID), SupportMain.encode(pattern),
                SupportMain.encode("leftover"), "exit");
        leftover = forkedPid(run);
        assertEquals(0, run.exitCode, run.toString());
        assertTrue(leftover > 0, run.toString());
        assertFalse(Processes.hasEnded(leftover), "the child ended with its JVM");

        assertEquals("\tProcess Id:" + leftover + "\n\tleftover", GPIOTestSupport.wrapperForkInfo(ID, pattern));
        GPIOTestSupport.wrapperForkStop(ID, pattern);
        assertTrue(Processes.awaitEnded(leftover, ForkedChildren.STOP_TIMEOUT_MILLIS),
                "the leftover " + leftover + " still runs after wrapperForkStop");
        assertFalse(Files.exists(dir.resolve("leftover1")), "record left behind");
    }

    /**
     * In a PID namespace of its own, where nothing else takes pids: a JVM
     * forks a child and ends; the child is killed and reaped by the
     * namespace's first process, the shell; ns_last_pid hands its pid to a
     * stopped sleep; later JVMs ask for the record and stop it. A stopped
     * process keeps a SIGTERM pending, so what was sent shows.
     */
    private static final String SCRIPT = String.join("\n",
            "record=$1; pattern=$2; shift 2",
            "fail() { echo \"FAIL $*\"; exit 1; }",
            "\"$@\" fork 1 \"$pattern\" x:7374616c65 exit > fork.out 2>&1 || fail first JVM: $(cat fork.out)",
            "child=$(head -n 1 \"$record\")",
            "[ -d /proc/$child ] || fail the child of the first JVM did not outlive it",
            "kill -KILL $child",
            "i=0",
            "while [ -d /proc/$child ]; do",  // the shell reaps it while it waits for sleep
            "  i=$((i + 1)); [ $i -lt 2000 ] || fail child $child was not reaped; sleep 0.005",
            "done",
            // A clean-up finds records seconds old; a process started within
            // a few ticks of a record cannot be told from its child (the JVM
            // ends and the child is reaped in as little as 10 ms).
            "sleep 1",
            "echo $((child - 1)) > /proc/sys/kernel/ns_last_pid || fail ns_last_pid",
            "sleep 60 & stranger=$!",
            "[ $stranger = $child ] || fail pid $child went to nobody, the sleep has $stranger",
            "kill -STOP $stranger",
            "i=0",
            "until grep -q '^State:.*stopped' /proc/$stranger/status; do",
            "  i=$((i + 1)); [ $i -lt 2000 ] || fail the sleep did not stop; sleep 0.005",
            "done",
            "\"$@\" info 1 \"$pattern\" > info.out 2>&1 || fail info JVM: $(cat info.out)",
            "\"$@\" stop 1 \"$pattern\" > stop.out 2>&1 || fail stop JVM: $(cat stop.out)",
            "echo \"pid $child\"",
            "echo \"info $(sed -n '/^before call$/{n;p;q}' info.out)\"",
            "echo \"record $([ -e \"$record\" ] && echo kept || echo removed)\"",
            "grep -E '^(ShdPnd|SigPnd):' /proc/$stranger/status",
            "kill -KILL $stranger",
            "echo done");

    @Test
    void aReapedChildsPidGivenToAnotherProcessIsNeitherReportedNorSignalled() throws Exception {
        String why = namespaceUnavailable();
        if (why != null) {
            System.out.println("skipped: " + why);
        }
        assumeTrue(why == null, why);

        String pattern = dir + "/stale%d";
        List<String> command = new ArrayList<>(Arrays.asList("unshare", "--pid", "--fork", "--mount-proc",
                "sh", "-c", SCRIPT, "sh", dir + "/stale1", SupportMain.encode(pattern)));
        // Without the shared /tmp/hsperfdata_<user>/<pid> file: another
        // namespace's JVM with the same small pid holds it, and the JVM warns.
        command.addAll(ChildJvm.command(Arrays.asList("-XX:-UsePerfData"), SupportMain.class));
        String out = run(command);

        assertTrue(out.endsWith("done\n"), out);
        // The fork's record named the child; info's result is the line after BEFORE.
        assertTrue(out.contains("info " + SupportMain.encode("") + "\n"), "the stranger was reported:\n" + out);
        assertTrue(out.contains("record removed\n"), "stop left the stale record:\n" + out);
        // As many hex digits as the kernel has signals: 16 on x86, 32 on MIPS.
        assertTrue(Pattern.compile("^ShdPnd:\t0+$", Pattern.MULTILINE).matcher(out).find()
                && Pattern.compile("^SigPnd:\t0+$", Pattern.MULTILINE).matcher(out).find(),
                "the stranger was signalled:\n" + out);
    }

    /** Why no PID namespace can be made and given a chosen pid here, or null. */
    private String namespaceUnavailable() throws IOException, InterruptedException {
        if (!"0".equals(run(Arrays.asList("id", "-u")).trim())) {
            return "needs root for a PID namespace and its ns_last_pid";
        }
        // The inner sh is not the last command: BusyBox's sh would exec it in
        // place of itself, as pid 1.
        String probe = run(Arrays.asList("unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                "echo 100 > /proc/sys/kernel/ns_last_pid && sh -c 'echo $$' && true"));
        return probe.equals("101\n") ? null : "no PID namespace with a writable ns_last_pid: " + probe.trim();
    }

    /** Output and error of a command run in the temporary directory, which must end within a minute. */
    private String run(List<String> command) throws IOException, InterruptedException {
        File out = dir.resolve("command.out").toFile();
        Process process = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true)
                .redirectOutput(out).start();
        process.getOutputStream().close();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
            throw new AssertionError(command.get(0) + " did not end: " + new String(Files.readAllBytes(out.toPath()),
                    StandardCharsets.UTF_8));
        }
        return new String(Files.readAllBytes(out.toPath()), StandardCharsets.UTF_8);
    }
}
