package javapinlarklauncher;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.concurrent.CountDownLatch;

import org.junit.jupiter.api.Test;

/**
 * What the runner's own test (tests/java/bounded-run-test.sh) cuts at its
 * bound: a suite that prints a line and waits for good while a thread of
 * its keeps starting child processes ({@code sleep 600.MARK}, MARK from
 * PINLARK_HANG_MARK), one ending as the next starts, so that some are
 * being born while the runner ends the suite. The file PINLARK_HANG_READY
 * names appears once the line is out.
 */
public class HangingFixture {
    @Test
    void hangsForGood() throws IOException, InterruptedException {
        String sleep = "600." + System.getenv("PINLARK_HANG_MARK");
        new ProcessBuilder("sleep", sleep).start();
        Thread births = new Thread(() -> {
            Process previous = null;
            try {
                for (;;) {
                    Process next = new ProcessBuilder("sleep", sleep).start();
                    if (previous != null) {
                        previous.destroyForcibly().waitFor();
                    }
                    previous = next;
                }
            } catch (IOException | InterruptedException e) {
                throw new IllegalStateException(e);
            }
        }, "the fixture's births");
        births.setDaemon(true);
        births.start();
        System.out.println("the fixture's last line before it hangs");
        System.out.flush();
        Path ready = Paths.get(System.getenv("PINLARK_HANG_READY"));
        Path written = Files.write(Paths.get(ready + ".new"), Collections.singletonList("ready"));
        Files.move(written, ready);
        new CountDownLatch(1).await();
    }
}
