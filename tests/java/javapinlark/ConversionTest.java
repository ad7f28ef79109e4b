package javapinlark;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import pinlarksim.SimulatedBoard;

/** Values cross the boundary as the binding promises, seen from the library's side. */
class ConversionTest {
    private static final int PIN = 6;

    @BeforeEach
    void resetBoard() {
        SimulatedBoard.reset();
    }

    @Test
    void directionBooleanBecomesZeroOrOne() {
        GPIOAccess.wrapperSetDirection(PIN, true);
        assertEquals(SimulatedBoard.OP_SET_DIRECTION, SimulatedBoard.lastCallOp());
        assertEquals(1, SimulatedBoard.lastCallArg(0));
        assertEquals(true, GPIOAccess.wrapperGetDirection(PIN));
        GPIOAccess.wrapperSetDirection(PIN, false);
        assertEquals(0, SimulatedBoard.lastCallArg(0));
        assertEquals(false, GPIOAccess.wrapperGetDirection(PIN));
    }

    @ParameterizedTest
    @CsvSource({"0, false", "1, true", "256, false", "257, true", "512, false"})
    void directionKeepsOnlyTheLowByte(long raw, boolean expected) {
        SimulatedBoard.forceReturn(SimulatedBoard.OP_GET_DIRECTION, raw);
        assertEquals(expected, GPIOAccess.wrapperGetDirection(PIN));
        assertEquals(SimulatedBoard.OK, GPIOAccess.wrapperGetLastResult());
    }

    @Test
    void pwmSettingsKeepTheirOrder() {
        GPIOAccess.wrapperSetDirection(PIN, GPIOAccess.OUTPUT);
        GPIOAccess.wrapperSetPWM(PIN, 2000, 25);
        assertEquals(SimulatedBoard.OP_SET_PWM, SimulatedBoard.lastCallOp());
        assertEquals(PIN, SimulatedBoard.lastCallPin());
        assertEquals(2000, SimulatedBoard.lastCallArg(0));
        assertEquals(25, SimulatedBoard.lastCallArg(1));
        assertEquals(2000, GPIOAccess.wrapperGetPWMFreq(PIN));
        assertEquals(25, GPIOAccess.wrapperGetPWMDuty(PIN));
    }

    @ParameterizedTest
    @ValueSource(ints = {-1, 0, 250, Integer.MIN_VALUE, Integer.MAX_VALUE})
    void irqSettingReachesTheLibraryAsLong(int setting) {
        GPIOAccess.wrapperSetIRQ(5, SimulatedBoard.IRQ_RISING, setting);
        assertEquals(SimulatedBoard.OP_SET_IRQ, SimulatedBoard.lastCallOp());
        assertEquals(SimulatedBoard.IRQ_RISING, SimulatedBoard.lastCallArg(0));
        assertEquals((long) setting, SimulatedBoard.lastCallArg(1));
    }

    @Test
    void enableFlagIsPassedAsBool() {
        GPIOAccess.wrapperSetIRQ(5, SimulatedBoard.IRQ_FALLING, 0);
        GPIOAccess.wrapperEnableIRQ(5, false);
        assertEquals(0, SimulatedBoard.lastCallArg(0));
        assertEquals(false, GPIOAccess.wrapperIRQEnabled(5));
        GPIOAccess.wrapperEnableIRQ(5, true);
        assertEquals(1, SimulatedBoard.lastCallArg(0));
        assertEquals(true, GPIOAccess.wrapperIRQEnabled(5));
    }

    @ParameterizedTest
    @ValueSource(longs = {0, 3, 0x12345, -7})
    void irqTypeAndLevelComeBackWhole(long raw) {
        SimulatedBoard.forceReturn(SimulatedBoard.OP_GET_IRQ_TYPE, raw);
        SimulatedBoard.forceReturn(SimulatedBoard.OP_GET, raw);
        assertEquals(raw, GPIOAccess.wrapperGetIRQType(PIN));
        assertEquals(raw, GPIOAccess.wrapperGet(PIN));
    }

    @Test
    void predicatesAreTheLibrarysAnswers() {
        assertEquals(false, GPIOAccess.wrapperIsPinUsable(0));
        assertEquals(true, GPIOAccess.wrapperIsPinUsable(PIN));
        assertEquals(false, GPIOAccess.wrapperIsPinUsable(-3));
        assertEquals(true, GPIOAccess.wrapperIsAccessOk());
        SimulatedBoard.setAccessOk(false);
        assertEquals(false, GPIOAccess.wrapperIsAccessOk());
        SimulatedBoard.setAccessOk(true);
        GPIOAccess.wrapperSetDirection(PIN, GPIOAccess.OUTPUT);
        GPIOAccess.wrapperSetPWM(PIN, 100, 10);
        GPIOAccess.wrapperStartPWM(PIN);
        assertEquals(true, GPIOAccess.wrapperIsPWMRunning(PIN));
        GPIOAccess.wrapperStopPWM(PIN);
        assertEquals(false, GPIOAccess.wrapperIsPWMRunning(PIN));
    }
}
