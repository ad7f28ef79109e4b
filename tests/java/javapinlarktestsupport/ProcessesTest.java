package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** A process told by its pid and start time, as the fork stress test tells its grandchildren. */
class ProcessesTest {
    @Test
    void aLiveProcessIsWaitedForOnlyUnderItsOwnStartTime() throws Exception {
        Process sleeper = new ProcessBuilder("sh", "-c", "echo $$; exec sleep 600").start();
        try {
            StringBuilder line = new StringBuilder();
            for (int c; (c = sleeper.getInputStream().read()) != -1 && c != '\n'; ) {
                line.append((char) c);
            }
            int pid = Integer.parseInt(line.toString().trim());
            long born = Processes.startTime(pid);

            // The start time stays put while the process runs, and it began after this JVM.
            assertTrue(born >= Processes.startTime(Processes.ownPid()), "started " + born);
            assertEquals(born, Processes.startTime(pid));
            // The bounds only end the waits: the sleeper lives for ten minutes.
            assertFalse(Processes.awaitEnded(pid, born, 200), "the process itself counted as ended");
            assertTrue(Processes.awaitEnded(pid, born - 1, 10_000), "a process given an ended one's pid counted as it");
            assertTrue(Processes.awaitEnded(pid, born + 1, 10_000), "a process given an ended one's pid counted as it");

            sleeper.destroyForcibly().waitFor();
            // Gone, or already another process's pid.
            assertTrue(Processes.startTime(pid) != born, "still there after being reaped");
            assertTrue(Processes.awaitEnded(pid, born, 60_000), "reaped, not counted as ended");
        } finally {
            sleeper.destroyForcibly();
        }
    }
}
