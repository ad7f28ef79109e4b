package javapinlark.pins.check;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

import javapinlarktestsupport.GPIOTestSupport;

/**
 * The forking JVM's side of its children: waiting for a report, for the
 * end, stopping. Nothing here waits for a child (reaps it), so a child that
 * has ended stays a zombie of ours and its pid cannot go to another
 * process: a SIGKILL by pid reaches that child or a zombie, nothing else.
 * A child inside fork() still has SIGTERM blocked (a fork handler that
 * never returns), so a stop that does not end it within a second is
 * followed by SIGKILL.
 */
final class Children {
    /** How long a child may take to end once stopped, before SIGKILL. */
    static final long STOP_NS = 1_000_000_000L;
    /** All a stop can take: SIGTERM, SIGKILL and the waits after each. */
    static final long STOP_BOUND_NS = 2 * STOP_NS + 1_000_000_000L;
    /** Forked and not yet seen ended: what the watchdog kills when the time is up. */
    static final Set<Integer> LIVE = ConcurrentHashMap.newKeySet();

    private Children() {
    }

    static void forked(int pid) {
        if (pid > 0) {
            LIVE.add(pid);
        }
    }

    /** The file's text once it is there, or null after the timeout. */
    static String waitForFile(Path file, long timeoutNs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutNs;
        for (;;) {
            try {
                return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
            } catch (IOException notYet) {
                if (System.nanoTime() - deadline > 0) {
                    return null;
                }
                Thread.sleep(5);
            }
        }
    }

    /** The process's state letter in /proc, or null when it is gone. */
    static String procState(int pid) {
        try {
            String stat = new String(Files.readAllBytes(Paths.get("/proc/" + pid + "/stat")), StandardCharsets.UTF_8);
            return stat.substring(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
        } catch (IOException | StringIndexOutOfBoundsException e) {
            return null;
        }
    }

    /** Ended: gone, or a zombie no one waits for. */
    static boolean waitEnded(int pid, long timeoutNs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutNs;
        for (;;) {
            String s = procState(pid);
            if (s == null || s.equals("Z") || s.equals("X")) {
                LIVE.remove(pid);
                return true;
            }
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            Thread.sleep(5);
        }
    }

    /**
     * Stops the recorded child (SIGTERM, its record removed) and makes sure
     * it ends. Returns how: "" when SIGTERM ended it, else what it took.
     */
    static String stop(int id, String pattern, int pid) throws InterruptedException {
        GPIOTestSupport.wrapperForkStop(id, pattern);
        if (waitEnded(pid, STOP_NS)) {
            return "";
        }
        kill(pid);
        return waitEnded(pid, STOP_NS) ? ", killed it (SIGTERM did not end it)"
                : ", and it is still there after SIGKILL (state " + procState(pid) + ")";
    }

    /** SIGKILL for a child of ours, not yet reaped. */
    static void kill(int pid) {
        if (pid > 0) {
            GPIOTestSupport.wrapperExecCommand("kill -KILL " + pid, null);
        }
    }

    /** Kills every child not yet seen ended: when the forking JVM's time is up. */
    static List<Integer> killAll() {
        List<Integer> killed = new ArrayList<>(LIVE);
        for (int pid : killed) {
            kill(pid);
        }
        LIVE.clear();
        return killed;
    }

    /** The records' pattern; the test support reads "%%" as one '%', so any directory name goes. */
    static String pattern(String dir) {
        return new File(dir.replace("%", "%%"), "pins-check-%d.rec").getPath();
    }
}
