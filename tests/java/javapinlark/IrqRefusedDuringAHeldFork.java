package javapinlark;

import java.util.concurrent.atomic.AtomicInteger;
import javapinlarktest.ForkHold;
import pinlarksim.SimulatedBoard;

/**
 * An interrupt that meets a fork held up past the gate's limit (2 s) is
 * refused, and the refusal counted; the interrupts before and after it are
 * delivered. Prints "refused BEFORE DURING AFTER delivered N child STATUS".
 * In a JVM of its own: the test's fork handler must be installed before the
 * process's first interrupt.
 */
public final class IrqRefusedDuringAHeldFork {
    private static final int PIN = 5;

    private IrqRefusedDuringAHeldFork() {
    }

    public static void main(String[] args) throws InterruptedException {
        if (!ForkHold.install()) {
            System.out.println("no fork handler");
            System.exit(2);
        }
        AtomicInteger delivered = new AtomicInteger();
        GPIOAccess.registerIrq(PIN, SimulatedBoard.IRQ_RISING, -1, (pin, type) -> delivered.incrementAndGet());
        // The first interrupt installs the gate's fork handlers, after the test's.
        SimulatedBoard.fireIrq(PIN, SimulatedBoard.IRQ_RISING);
        SimulatedBoard.waitIdle(-1);
        long before = NativeLibrary.refusedIrqCount();

        int[] child = {-2};
        Thread forker = new Thread(() -> child[0] = ForkHold.forkHeld());
        forker.start();
        if (!ForkHold.waitHeld(30_000)) {
            System.out.println("no fork held");
            System.exit(3);
        }
        SimulatedBoard.fireIrq(PIN, SimulatedBoard.IRQ_RISING);
        SimulatedBoard.waitIdle(-1);  // the pass waits out its limit, then the board's thread goes on
        long during = NativeLibrary.refusedIrqCount();
        ForkHold.release();
        forker.join();

        SimulatedBoard.fireIrq(PIN, SimulatedBoard.IRQ_RISING);
        SimulatedBoard.waitIdle(-1);
        System.out.println("refused " + before + " " + during + " " + NativeLibrary.refusedIrqCount()
                + " delivered " + delivered.get() + " child " + child[0]);
    }
}
