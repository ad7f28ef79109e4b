package javapinlark.pins;

import java.lang.reflect.Method;

/**
 * On the simulated board: whether the board file the tool was pointed at
 * (PINLARKSIM_BOARD, or the user's default one) is the board in use. The
 * library gives a file it cannot use up for a board private to the process,
 * which ends with it: a command run there would report success for nothing.
 */
final class BoardFileCheck {
    private BoardFileCheck() {
    }

    /** Why the board file is not in use; null when it is, or on a real board. */
    static String refusal() {
        Class<?> board = SimControl.board();
        if (board == null) {
            return null;
        }
        try {
            Method m = board.getMethod("boardFileRefusal");
            String why = (String) m.invoke(null);
            return why == null || why.isEmpty() ? null : why;
        } catch (ReflectiveOperationException e) {
            return null;  // a simulated board without the question: nothing to tell
        }
    }
}
