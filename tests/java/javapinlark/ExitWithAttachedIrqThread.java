package javapinlark;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import pinlarksim.SimulatedBoard;

/** Receives one interrupt, so the board's thread is attached, then returns from main. */
public final class ExitWithAttachedIrqThread {
    static final String READY = "interrupt received; leaving main";

    private ExitWithAttachedIrqThread() {
    }

    public static void main(String[] args) throws InterruptedException {
        CountDownLatch received = new CountDownLatch(1);
        GPIOAccess.registerIrq(5, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> received.countDown());
        SimulatedBoard.fireIrq(5, SimulatedBoard.IRQ_RISING);
        if (!received.await(30, TimeUnit.SECONDS)) {
            System.out.println("no interrupt arrived");
            System.exit(2);
        }
        System.out.println(READY);
    }
}
