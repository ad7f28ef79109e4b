package javapinlarklauncher;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/** What the launcher gives every suite, whatever board its caller named. */
public class PrivateBoardFixture {
    @Test
    void runsOnABoardOfItsOwn() {
        assertEquals("private", System.getenv("PINLARKSIM_BOARD"));
    }
}
