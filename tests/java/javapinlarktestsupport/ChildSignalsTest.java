package javapinlarktestsupport;

import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Ctrl-C and a hang-up reach the whole foreground process group: the JVM
 * and the children it forked. The JVM ends on them; so must the children,
 * whose copies of the JVM's handlers need a thread they do not have.
 */
class ChildSignalsTest {
    @TempDir
    java.nio.file.Path dir;

    private Process jvm;
    private int child = -1;

    @AfterEach
    void cleanUp() throws IOException, InterruptedException {
        if (jvm != null) {
            jvm.destroyForcibly().waitFor();
        }
        Processes.killHard(child);
    }

    @ParameterizedTest
    @ValueSource(strings = {"INT", "HUP"})
    void theForkedChildEndsWithTheJvm(String signal) throws Exception {
        // A session and so a process group of their own, as a terminal's
        // foreground job has; the JVM keeps its handlers (no -Xrs).
        List<String> command = new ArrayList<>();
        command.add("setsid");
        command.addAll(ChildJvm.command(SupportMain.class, "fork", "1", SupportMain.encode(dir + "/rec%d"),
                SupportMain.encode("signalled"), "hold"));
        jvm = new ProcessBuilder(command).redirectErrorStream(true).start();
        BufferedReader out = new BufferedReader(new InputStreamReader(jvm.getInputStream(), StandardCharsets.UTF_8));
        StringBuilder seen = new StringBuilder();
        for (String line; child <= 0 && (line = out.readLine()) != null; ) {
            seen.append(line).append('\n');
            if (line.startsWith(SupportMain.FORKED)) {
                child = Integer.parseInt(line.substring(SupportMain.FORKED.length()));
            }
        }
        assertTrue(child > 0, "no child forked:\n" + seen);
        int group = Processes.processGroup(child);
        assertTrue(group > 0, "child " + child + " is gone already");
        assertNotEquals(Processes.processGroup(Processes.ownPid()), group, "the JVM shares our process group");

        // The shell's own kill, which takes a negative pid after the signal
        // in dash and in BusyBox's sh: BusyBox's kill program (the board's)
        // refuses "--", and procps' kill without it signals nobody.
        int sent = new ProcessBuilder("sh", "-c", "kill -" + signal + " -" + group).inheritIO().start().waitFor();
        assertTrue(sent == 0, "kill exited with " + sent);

        assertTrue(jvm.waitFor(60, TimeUnit.SECONDS), "the JVM did not end on SIG" + signal);
        assertTrue(Processes.awaitEnded(child, ForkedChildren.STOP_TIMEOUT_MILLIS),
                "child " + child + " still runs after SIG" + signal + " to its group");
    }
}
