package javapinlark.pins.check;

import javapinlark.GPIOAccess;
import javapinlark.pins.Profile;

/** OUT wired to IN, as the interrupt checks drive it; their waits. */
final class Loopback {
    /** How long an interrupt that should come may take. */
    static final long WAIT_NS = 2_000_000_000L;
    /** "Nothing arrives" is judged after this quiet time. */
    static final long QUIET_NS = 100_000_000L;

    final Profile p;
    final int out;
    final int in;

    Loopback(CheckOptions o) {
        this.p = o.profile;
        this.out = o.loopOut;
        this.in = o.loopIn;
    }

    /** OUT an output at `start`, IN an input, IN's interrupt reset: before each registration. */
    PinCalls prepare(int start) {
        PinCalls c = new PinCalls(p);
        GPIOAccess.wrappetResetIRQ(in);
        c.setDirection(out, GPIOAccess.OUTPUT);
        c.setDirection(in, GPIOAccess.INPUT);
        c.set(out, start);
        return c;
    }

    /** OUT to value: an edge on IN when it changes. */
    void drive(PinCalls c, int value) {
        c.set(out, value);
    }
}
