package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import javapinlarktest.BoardCalls;
import javapinlarktest.Natives;
import pinlarksim.SimulatedBoard;

/** Which calls store the library's result code, and which leave it alone. */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class LastResultTest {
    private static final int IN = 5;
    private static final int OUT = 6;
    private static final int BAD_PIN = 99;

    @BeforeEach
    void resetBoard() {
        SimulatedBoard.reset();
    }

    @Test
    @Order(1)
    void isZeroBeforeAnyRecordingCall() {
        GPIOAccess.wrapperIsPinUsable(BAD_PIN);  // forwarding: must not count
        assertEquals(0, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void recordingCallsStoreTheCodeOfTheirOwnCall() {
        GPIOAccess.wrapperSet(IN, 1);
        assertEquals(SimulatedBoard.WRONG_DIRECTION, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperSetDirection(OUT, GPIOAccess.OUTPUT);
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperSet(OUT, 7);
        assertEquals(SimulatedBoard.BAD_ARGUMENT, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperStartPWM(OUT);
        assertEquals(SimulatedBoard.NOT_CONFIGURED, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperSetPWM(OUT, 1000, 50);
        GPIOAccess.wrapperStartPWM(OUT);
        GPIOAccess.wrapperSet(OUT, 1);
        assertEquals(SimulatedBoard.BUSY, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperStopPWM(BAD_PIN);
        assertEquals(SimulatedBoard.BAD_PIN, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrappetResetIRQ(0);
        assertEquals(SimulatedBoard.PIN_UNUSABLE, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperEnableIRQ(IN, true);
        assertEquals(SimulatedBoard.NOT_CONFIGURED, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperGetIRQType(BAD_PIN);
        assertEquals(SimulatedBoard.BAD_PIN, GPIOAccess.wrapperGetLastResult());
        GPIOAccess.wrapperGetDirection(-1);
        assertEquals(SimulatedBoard.BAD_PIN, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void forwardingCallsLeaveTheCodeOfTheLastRecordingCall() {
        GPIOAccess.wrapperSet(IN, 1);  // wrong direction
        for (Natives.Native n : Natives.ofKind(Natives.Kind.FORWARDING)) {
            n.callOnPin(BAD_PIN, 0, 0, () -> false);
        }
        assertEquals(SimulatedBoard.WRONG_DIRECTION, GPIOAccess.wrapperGetLastResult());
    }

    /** Each one on its own, after a call that left another code behind. */
    @Test
    void everyRecordingCallStoresItsCodeAndNoForwardingCallDoes() {
        for (Natives.Native n : Natives.of(GPIOAccess.class)) {
            if (n.kind == Natives.Kind.RESULT_CODE) {
                continue;
            }
            GPIOAccess.wrapperSet(IN, 1);
            n.callOnPin(BAD_PIN, 0, 0, () -> false);
            int expected = n.kind == Natives.Kind.RECORDING ? SimulatedBoard.BAD_PIN : SimulatedBoard.WRONG_DIRECTION;
            assertEquals(expected, GPIOAccess.wrapperGetLastResult(), n.name);
        }
    }

    @Test
    void getReturnsTheLevelAndStoresTheCodeApart() {
        SimulatedBoard.driveInput(IN, 1);
        GPIOAccess.wrapperSet(IN, 1);  // leaves WRONG_DIRECTION (3) behind
        assertEquals(1, GPIOAccess.wrapperGet(IN));
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
        assertEquals(-1, GPIOAccess.wrapperGet(BAD_PIN));
        assertEquals(SimulatedBoard.BAD_PIN, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void readingTheCodeNeverCallsTheLibrary() {
        long before = BoardCalls.total();
        for (int i = 0; i < 10; i++) {
            GPIOAccess.wrapperGetLastResult();
        }
        assertEquals(before, BoardCalls.total());
    }
}
