package javapinlarktest;

import pinlarksim.SimulatedBoard;

/** Counts of the simulated board's library calls, for tests that must see whether one happened. */
public final class BoardCalls {
    private BoardCalls() {
    }

    /** Every GPIOAccess member call the board received since its last reset. */
    public static long total() {
        long sum = 0;
        for (int op = 0; op < SimulatedBoard.OP_COUNT; op++) {
            sum += SimulatedBoard.callCount(op);
        }
        return sum;
    }
}
