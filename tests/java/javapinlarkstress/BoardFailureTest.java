package javapinlarkstress;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.atomic.AtomicLong;
import javapinlark.GPIOAccess;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import pinlarksim.SimulatedBoard;

/** The library failing every call: its codes reach Java unchanged and nothing breaks. */
class BoardFailureTest {
    private static final int PIN = 6;

    @BeforeEach
    @AfterEach
    void resetBoard() {
        SimulatedBoard.reset();
        GPIOAccess.setIrqListener(PIN, null);
    }

    private static final Runnable[] RECORDING = {
        () -> GPIOAccess.wrapperSetDirection(PIN, GPIOAccess.OUTPUT),
        () -> GPIOAccess.wrapperGetDirection(PIN),
        () -> GPIOAccess.wrapperSet(PIN, 1),
        () -> GPIOAccess.wrapperGet(PIN),
        () -> GPIOAccess.wrapperSetPWM(PIN, 1000, 50),
        () -> GPIOAccess.wrapperStartPWM(PIN),
        () -> GPIOAccess.wrapperStopPWM(PIN),
        () -> GPIOAccess.wrapperSetIRQ(PIN, SimulatedBoard.IRQ_BOTH, 0),
        () -> GPIOAccess.wrappetResetIRQ(PIN),
        () -> GPIOAccess.wrapperEnableIRQ(PIN, true),
        () -> GPIOAccess.wrapperGetIRQType(PIN),
    };

    @ParameterizedTest
    @ValueSource(ints = {SimulatedBoard.BAD_PIN, SimulatedBoard.PIN_UNUSABLE, SimulatedBoard.WRONG_DIRECTION,
        SimulatedBoard.BAD_ARGUMENT, SimulatedBoard.NOT_CONFIGURED, SimulatedBoard.BUSY, SimulatedBoard.NO_ACCESS,
        -1, Integer.MIN_VALUE, Integer.MAX_VALUE})
    void everyRecordingCallHandsOnTheInjectedCode(int code) {
        SimulatedBoard.setFailure(code);
        for (int i = 0; i < RECORDING.length; i++) {
            GPIOAccess.wrapperSet(PIN, 0);  // something else first, so a stale code shows
            RECORDING[i].run();
            assertEquals(code, GPIOAccess.wrapperGetLastResult(), "recording call " + i);
        }
        // Nothing was done: no registration, so no interrupt can be raised.
        assertFalse(SimulatedBoard.fireIrq(PIN, SimulatedBoard.IRQ_RISING));
        assertEquals(-1, GPIOAccess.wrapperGetPWMFreq(PIN));
        assertEquals(-1, GPIOAccess.wrapperGetPWMDuty(PIN));
        assertFalse(GPIOAccess.wrapperIRQEnabled(PIN));
        assertFalse(GPIOAccess.wrapperIsPWMRunning(PIN));
        assertEquals(code, GPIOAccess.wrapperGetLastResult(), "forwarding calls leave the code alone");

        SimulatedBoard.setFailure(0);
        GPIOAccess.wrapperSetDirection(PIN, GPIOAccess.OUTPUT);
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void lostAccessFailsEveryCallButTheAccessQuery() {
        SimulatedBoard.setAccessOk(false);
        for (Runnable call : RECORDING) {
            call.run();
            assertEquals(SimulatedBoard.NO_ACCESS, GPIOAccess.wrapperGetLastResult());
        }
        assertFalse(GPIOAccess.wrapperIsAccessOk());
        SimulatedBoard.setAccessOk(true);
        assertTrue(GPIOAccess.wrapperIsAccessOk());
    }

    /** Failures switched on and off while interrupts flow: every one delivered is received. */
    @Test
    void failuresComingAndGoingDuringInterrupts() throws Exception {
        AtomicLong received = new AtomicLong();
        GPIOAccess.registerIrq(PIN, SimulatedBoard.IRQ_BOTH, 0, (pin, type) -> received.incrementAndGet());
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
        final long[] delivered = new long[1];
        Thread storm = new Thread(() -> delivered[0] = SimulatedBoard.fireIrqBurstOn(4, PIN, SimulatedBoard.IRQ_RISING, 50_000));
        storm.start();
        for (int i = 0; storm.isAlive() && i < 1_000_000; i++) {
            int code = 1 + i % 7;
            SimulatedBoard.setFailure(code);
            GPIOAccess.wrapperSet(PIN, 1);
            assertEquals(code, GPIOAccess.wrapperGetLastResult(), "this thread is the only recording caller");
            SimulatedBoard.setFailure(0);
        }
        storm.join();
        assertEquals(200_000, delivered[0]);
        assertEquals(delivered[0], received.get());
    }
}
