package javapinlarklauncher;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.concurrent.CountDownLatch;

import org.junit.jupiter.api.Test;

/**
 * What the runner's own test (tests/java/bounded-run-test.sh) cuts at its
 * bound: a suite that prints a line, starts a child process and waits for
 * good. The child's pid goes to the file PINLARK_HANG_READY names, once the
 * line is out.
 */
public class HangingFixture {
    @Test
    void hangsForGood() throws IOException, InterruptedException {
        Process child = new ProcessBuilder("sh", "-c", "echo $$; exec sleep 600").start();
        String pid;
        try (BufferedReader r = new BufferedReader(
                new InputStreamReader(child.getInputStream(), StandardCharsets.US_ASCII))) {
            pid = r.readLine();
        }
        System.out.println("the fixture's last line before it hangs");
        System.out.flush();
        Path ready = Paths.get(System.getenv("PINLARK_HANG_READY"));
        Path written = Files.write(Paths.get(ready + ".new"), Collections.singletonList(pid));
        Files.move(written, ready);
        new CountDownLatch(1).await();
    }
}
