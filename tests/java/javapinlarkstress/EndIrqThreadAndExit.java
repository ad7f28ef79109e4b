package javapinlarkstress;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * The board's interrupt thread ends while attached, then main returns.
 * Argument "main": ended from main, once detached a new thread takes the next
 * interrupt, and main returns with that one attached. "handler": ended from
 * inside the listener, main returning at once, so the thread's detach races
 * the JVM's exit.
 */
public final class EndIrqThreadAndExit {
    static final String DONE = "leaving main";

    private EndIrqThreadAndExit() {
    }

    public static void main(String[] args) throws InterruptedException {
        boolean fromHandler = args[0].equals("handler");
        CountDownLatch received = new CountDownLatch(1);
        AtomicReference<Thread> irqThread = new AtomicReference<>();
        GPIOAccess.registerIrq(5, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> {
            irqThread.set(Thread.currentThread());
            if (fromHandler) {
                SimulatedBoard.endIrqThread();  // returns at once; the thread ends after this
            }
            received.countDown();
        });
        SimulatedBoard.fireIrq(5, SimulatedBoard.IRQ_RISING);
        if (!received.await(30, TimeUnit.SECONDS)) {
            System.out.println("no interrupt arrived");
            System.exit(2);
        }
        if (!fromHandler) {
            SimulatedBoard.endIrqThread();
            irqThread.get().join(30_000);
            if (irqThread.get().isAlive()) {
                System.out.println("ended interrupt thread still attached");
                System.exit(3);
            }
            CountDownLatch again = new CountDownLatch(1);
            GPIOAccess.setIrqListener(5, (pin, type) -> again.countDown());
            SimulatedBoard.fireIrq(5, SimulatedBoard.IRQ_FALLING);
            if (!again.await(30, TimeUnit.SECONDS)) {
                System.out.println("no interrupt after the thread ended");
                System.exit(4);
            }
        }
        System.out.println(DONE);
    }
}
