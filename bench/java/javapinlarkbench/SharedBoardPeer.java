package javapinlarkbench;

import java.io.DataOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.BufferedOutputStream;
import java.util.concurrent.locks.LockSupport;

import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * A process of the shared-board section, on the board file its
 * environment names: listen PIN N FILE (arrival times of N edges to FILE),
 * press PIN N HZ FILE (N edges at HZ, the time before each write to FILE),
 * calls (pin call cost, one "name min median" line per variant).
 */
public final class SharedBoardPeer {
    private SharedBoardPeer() {
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "listen":
                listen(Integer.parseInt(args[1]), Integer.parseInt(args[2]), args[3]);
                break;
            case "press":
                press(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]), args[4]);
                break;
            case "calls":
                for (Harness.Stats s : SharedBoardSection.timeCalls()) {
                    System.out.println(s.name.replace(' ', '_') + " " + s.minNs + " " + s.medianNs);
                }
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    static void listen(int pin, int n, String file) throws Exception {
        long[] arrived = new long[n];
        int[] seen = new int[1];
        GPIOAccess.registerIrq(pin, SimulatedBoard.IRQ_BOTH, 0, (p, t) -> {
            long now = System.nanoTime();
            synchronized (arrived) {
                if (seen[0] < n) {
                    arrived[seen[0]] = now;
                }
                seen[0]++;
                arrived.notifyAll();
            }
        });
        System.out.println("ready");
        System.out.flush();
        long deadline = System.nanoTime() + 120_000_000_000L;
        int got;
        synchronized (arrived) {
            while (seen[0] < n && System.nanoTime() < deadline && System.in.available() == 0) {
                arrived.wait(50);
            }
            got = Math.min(seen[0], n);
        }
        write(file, arrived, got);
        System.out.println("got " + got + " lost " + SimulatedBoard.lostEdges());
    }

    static void press(int pin, int n, int hz, String file) throws IOException {
        long[] sent = new long[n];
        long period = 1_000_000_000L / hz;
        long start = System.nanoTime() + 100_000_000L;
        for (int i = 0; i < n; i++) {
            long due = start + i * period;
            for (long left; (left = due - System.nanoTime()) > 0; ) {
                if (left > 200_000) {
                    LockSupport.parkNanos(left - 100_000);
                }
            }
            sent[i] = System.nanoTime();
            if (!SimulatedBoard.driveInput(pin, (i + 1) % 2)) {
                throw new IllegalStateException("driveInput refused");
            }
        }
        write(file, sent, n);
    }

    static void write(String file, long[] values, int n) throws IOException {
        try (DataOutputStream out = new DataOutputStream(new BufferedOutputStream(new FileOutputStream(file)))) {
            for (int i = 0; i < n; i++) {
                out.writeLong(values[i]);
            }
        }
    }}
