package javapinlark.pins.check;

/**
 * Ends the check at its bound, whatever it waits for: a library call that
 * never returns, say. Its line names the group and where the check's
 * thread is; then, as at a normal end, the checks not run are listed and
 * the board is put back as it was found, within CLOSING_NS. A signal that
 * ends the JVM closes the run the same way.
 */
final class Watchdog {
    /** What closing may take: the board put back, the lines not run. */
    static final long CLOSING_NS = 3_000_000_000L;

    /** Set once the board was read; null before, or when it could not be. */
    volatile BoardAsFound board;
    private final CheckResults r;
    private final String[][] checks;
    private Thread thread;
    private Thread signal;
    private boolean closed;

    private Watchdog(CheckResults r, String[][] checks) {
        this.r = r;
        this.checks = checks;
    }

    /** Fires after ns unless stopped; checks: every check by group, as Check lists them. */
    static Watchdog start(CheckResults r, Thread main, long ns, String[][] checks) {
        Watchdog w = new Watchdog(r, checks);
        w.thread = new Thread(() -> w.fire(main, ns), "pins-check-watchdog");
        w.thread.setDaemon(true);
        w.thread.start();
        return w;
    }

    void stop() {
        thread.interrupt();
        if (signal != null) {
            try {
                Runtime.getRuntime().removeShutdownHook(signal);
            } catch (IllegalStateException e) {
                // the JVM is ending: the hook finds the run closed
            }
        }
    }

    /**
     * At the run's end (or the watchdog's, or a signal's): the checks not
     * run listed with why, the board put back. False when the run was
     * closed already; a second caller waits until the first is done.
     */
    synchronized boolean closeRun(String notRun) {
        if (closed) {
            return false;
        }
        closed = true;
        r.notRun(checks, notRun);
        BoardAsFound b = board;
        if (b != null && !b.touchesNone()) {
            String left = b.restore();
            r.println(b.names() + " put back as found" + (left.isEmpty() ? "" : ", but for " + left));
        }
        return true;
    }

    /**
     * For SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal):
     * the run closed as at the bound, within CLOSING_NS, then the count.
     * Removed by {@link #stop} once the run has ended.
     */
    void closeOnSignal() {
        signal = new Thread(() -> {
            String group = r.running;
            Thread closing = new Thread(() -> {
                ForkJvm.kill();
                if (closeRun("the check was stopped by a signal, in " + group)) {
                    r.println(r.summary());
                }
            }, "pins-check-closing");
            closing.setDaemon(true);
            closing.start();
            try {
                closing.join(CLOSING_NS / 1_000_000);
            } catch (InterruptedException e) {
                // ends all the same
            }
        }, "pins-check-signal");
        Runtime.getRuntime().addShutdownHook(signal);
    }

    private void fire(Thread main, long ns) {
        try {
            Thread.sleep(ns / 1_000_000);
        } catch (InterruptedException e) {
            return;
        }
        StackTraceElement[] at = main.getStackTrace();
        StringBuilder where = new StringBuilder();
        for (int i = 0; i < Math.min(3, at.length); i++) {
            where.append(i == 0 ? "" : " < ").append(at[i].getClassName()).append('.').append(at[i].getMethodName());
        }
        String group = r.running;
        r.fail(group, "did not end", "the check did not end within " + Text.seconds(ns) + ": stuck in " + where
                + "; it ends here");
        // The board's calls may hang as the check's did: closing has a bound of its own.
        Thread closing = new Thread(() -> closeRun("the check was ended at its bound, in " + group),
                "pins-check-closing");
        closing.setDaemon(true);
        closing.start();
        try {
            closing.join(CLOSING_NS / 1_000_000);
        } catch (InterruptedException e) {
            // ends all the same
        }
        r.println(r.summary());
        Runtime.getRuntime().halt(1);
    }
}
