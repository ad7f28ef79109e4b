package javapinlarkpins;

import java.util.ArrayList;
import java.util.List;

import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * Another process on the board file the test names in PINLARKSIM_BOARD:
 * listen PIN N (registers both edges, prints "ready", then checks that N
 * edges come strictly alternating), toggle PIN N, pulse PIN (until killed),
 * hammer PIN (pin calls until killed).
 */
public final class BoardFilePeer {
    private BoardFilePeer() {
    }

    public static void main(String[] args) throws Exception {
        int pin = Integer.parseInt(args[1]);
        switch (args[0]) {
            case "listen":
                listen(pin, Integer.parseInt(args[2]));
                break;
            case "toggle":
                for (int i = 0, n = Integer.parseInt(args[2]); i < n; i++) {
                    if (!SimulatedBoard.driveInput(pin, (i + 1) % 2)) {
                        throw new IllegalStateException("driveInput refused");
                    }
                }
                break;
            case "pulse":
                for (;;) {
                    SimulatedBoard.driveInput(pin, 1);
                    SimulatedBoard.driveInput(pin, 0);
                    Thread.sleep(20);
                }
            case "hammer":
                GPIOAccess.wrapperSetDirection(pin, GPIOAccess.OUTPUT);
                for (int i = 0;; i++) {
                    GPIOAccess.wrapperSetPWM(pin, 1 + i % 1000, i % 100);
                    GPIOAccess.wrapperSet(pin, i % 2);
                    GPIOAccess.wrapperGet(pin);
                }
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    private static void listen(int pin, int n) throws InterruptedException {
        List<Integer> types = new ArrayList<>();
        GPIOAccess.registerIrq(pin, SimulatedBoard.IRQ_BOTH, 0, (p, t) -> {
            synchronized (types) {
                types.add(t);
                types.notifyAll();
            }
        });
        System.out.println("ready");
        System.out.flush();
        long deadline = System.nanoTime() + 60_000_000_000L;
        synchronized (types) {
            while (types.size() < n && System.nanoTime() < deadline) {
                types.wait(100);
            }
            for (int i = 0; i < types.size(); i++) {
                int expected = i % 2 == 0 ? SimulatedBoard.IRQ_RISING : SimulatedBoard.IRQ_FALLING;
                if (types.get(i) != expected) {
                    System.out.println("edge " + i + " out of order: " + types.get(i));
                }
            }
            System.out.println("got " + types.size() + " lost " + SimulatedBoard.lostEdges());
        }
    }
}
