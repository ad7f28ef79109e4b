package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import javapinlarktest.ChildJvm;
import org.junit.jupiter.api.Test;

/** A JVM whose interrupt thread is alive and attached still exits normally. */
class JvmExitTest {
    @Test
    void exitsWhileTheInterruptThreadIsAttached() throws Exception {
        ChildJvm.Result child = ChildJvm.run(60, ExitWithAttachedIrqThread.class);
        assertTrue(child.ended, "JVM did not exit:\n" + child.output);
        assertEquals(0, child.exitCode, child.output);
        assertTrue(child.output.contains(ExitWithAttachedIrqThread.READY), child.output);
        assertFalse(child.jniWarned(), child.output);
    }
}
