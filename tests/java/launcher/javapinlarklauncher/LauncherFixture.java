package javapinlarklauncher;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Disabled;
import org.junit.jupiter.api.Test;

/** What the launcher's own test runs it on: one test of each outcome. */
public class LauncherFixture {
    @Test
    void passes() {
        assertEquals(2, 1 + 1);
    }

    @Test
    void fails() {
        assertEquals(3, 1 + 1, "the fixture's failure");
    }

    @Test
    void aborts() {
        Assumptions.assumeTrue(false, "the fixture's assumption");
    }

    @Test
    @Disabled("the fixture's skip")
    void skipped() {}
}
