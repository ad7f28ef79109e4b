package javapinlarkdemo;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * Drives a few pins of the simulated board through the binding, printing
 * each step and the library's result code after it.
 */
public final class PinlarkDemo {
    private static final int LED = 6;
    private static final int BUTTON = 5;
    private static final int RESERVED = 0;

    private PinlarkDemo() {
    }

    public static void main(String[] args) throws InterruptedException {
        System.out.println("GPIO access ok: " + GPIOAccess.wrapperIsAccessOk());
        System.out.println("result code before any call: " + code());
        System.out.println();

        System.out.println("-- configure");
        GPIOAccess.wrapperSetDirection(LED, GPIOAccess.OUTPUT);
        step("pin " + LED + " (LED) set to output", () -> "direction now " + direction(LED));
        GPIOAccess.wrapperSetDirection(BUTTON, GPIOAccess.INPUT);
        step("pin " + BUTTON + " (button) set to input", () -> "direction now " + direction(BUTTON));
        GPIOAccess.wrapperSetDirection(RESERVED, GPIOAccess.OUTPUT);
        step("pin " + RESERVED + " set to output", () -> "usable: " + GPIOAccess.wrapperIsPinUsable(RESERVED));

        System.out.println("-- levels");
        GPIOAccess.wrapperSet(LED, 1);
        step("LED written 1", () -> "reads back " + GPIOAccess.wrapperGet(LED));
        GPIOAccess.wrapperSet(BUTTON, 1);
        step("button written 1 (it is an input)", () -> "");
        SimulatedBoard.driveInput(BUTTON, 1);
        int level = GPIOAccess.wrapperGet(BUTTON);
        step("button pressed on the board", () -> "reads " + level);
        SimulatedBoard.driveInput(BUTTON, 0);

        System.out.println("-- PWM");
        GPIOAccess.wrapperSetPWM(LED, 1000, 25);
        step("LED PWM set to 1000 Hz, 25 %", () -> "freq " + GPIOAccess.wrapperGetPWMFreq(LED)
                + ", duty " + GPIOAccess.wrapperGetPWMDuty(LED));
        GPIOAccess.wrapperStartPWM(LED);
        step("LED PWM started", () -> "running: " + GPIOAccess.wrapperIsPWMRunning(LED));
        GPIOAccess.wrapperSet(LED, 0);
        step("LED written 0 while PWM runs", () -> "");
        GPIOAccess.wrapperStopPWM(LED);
        step("LED PWM stopped", () -> "running: " + GPIOAccess.wrapperIsPWMRunning(LED));

        System.out.println("-- interrupts");
        CountDownLatch presses = new CountDownLatch(2);
        GPIOAccess.registerIrq(BUTTON, SimulatedBoard.IRQ_BOTH, -1, (pin, type) -> {
            System.out.println("   interrupt: pin " + pin + ", " + edge(type) + ", on thread '"
                    + Thread.currentThread().getName() + "'");
            presses.countDown();
        });
        step("button interrupt on both edges registered", () -> "type " + GPIOAccess.wrapperGetIRQType(BUTTON)
                + ", enabled: " + GPIOAccess.wrapperIRQEnabled(BUTTON));
        System.out.println("   the board presses and releases the button...");
        SimulatedBoard.driveInput(BUTTON, 1);
        SimulatedBoard.driveInput(BUTTON, 0);
        boolean both = presses.await(5, TimeUnit.SECONDS);
        System.out.println("   " + (both ? "both edges arrived" : "an interrupt is missing!"));
        GPIOAccess.wrapperEnableIRQ(BUTTON, false);
        step("button interrupt disabled", () -> "enabled: " + GPIOAccess.wrapperIRQEnabled(BUTTON));
        GPIOAccess.wrappetResetIRQ(BUTTON);
        step("button interrupt reset", () -> "type " + GPIOAccess.wrapperGetIRQType(BUTTON));
        GPIOAccess.wrapperEnableIRQ(BUTTON, true);
        step("enable after reset", () -> "");
        System.exit(both ? 0 : 1);
    }

    private static int code() {
        return GPIOAccess.wrapperGetLastResult();
    }

    /** Prints the code of the call just made, then the state that {@code after} reads. */
    private static void step(String what, Supplier<String> after) {
        int code = code();
        String state = after.get();
        System.out.printf("%-44s result %d (%s)%s%n", what, code, resultName(code),
                state.isEmpty() ? "" : "  " + state);
    }

    private static String resultName(int code) {
        switch (code) {
            case SimulatedBoard.OK: return "ok";
            case SimulatedBoard.BAD_PIN: return "bad pin";
            case SimulatedBoard.PIN_UNUSABLE: return "pin not usable";
            case SimulatedBoard.WRONG_DIRECTION: return "wrong direction";
            case SimulatedBoard.BAD_ARGUMENT: return "bad argument";
            case SimulatedBoard.NOT_CONFIGURED: return "not configured";
            case SimulatedBoard.BUSY: return "busy";
            case SimulatedBoard.NO_ACCESS: return "no access";
            default: return "unknown";
        }
    }

    private static String direction(int pin) {
        return GPIOAccess.wrapperGetDirection(pin) ? "output" : "input";
    }

    private static String edge(int type) {
        return type == SimulatedBoard.IRQ_RISING ? "rising" : type == SimulatedBoard.IRQ_FALLING ? "falling" : "type " + type;
    }
}
