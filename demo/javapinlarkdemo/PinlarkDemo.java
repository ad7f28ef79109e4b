package javapinlarkdemo;

import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import javapinlark.GPIOAccess;
import pinlarksim.SimulatedBoard;

/**
 * Drives a few pins of the simulated board through the binding, printing
 * each step and the library's result code after it, with what a code means
 * the first time it appears.
 */
public final class PinlarkDemo {
    private static final int LED = 6;
    private static final int BUTTON = 5;
    private static final int RESERVED = 0;
    private static final Set<Integer> explained = new HashSet<>();

    private PinlarkDemo() {
    }

    public static void main(String[] args) throws InterruptedException {
        System.out.println("=== javapinlark demo on the simulated board (simboard/): no real pins are driven ===");
        System.out.println("Each call goes through javapinlark.GPIOAccess to the board's libpinlark; after it,");
        System.out.println("wrapperGetLastResult() gives the library's result code, shown as 'result N'.");
        System.out.println();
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
        if (explained.add(code)) {
            System.out.println("   = code " + code + ": " + meaning(code));
        }
    }

    /** What a code of the simulated board means (a real board's library has codes of its own). */
    private static String meaning(int code) {
        switch (code) {
            case SimulatedBoard.OK: return "the call succeeded";
            case SimulatedBoard.BAD_PIN: return "no such pin (the board has 0..31)";
            case SimulatedBoard.PIN_UNUSABLE: return "the pin exists but the board reserves it (0, 1, 15)";
            case SimulatedBoard.WRONG_DIRECTION: return "the pin is set the other way (an output operation on an input)";
            case SimulatedBoard.BAD_ARGUMENT: return "a level, direction, PWM setting or IRQ type out of range";
            case SimulatedBoard.NOT_CONFIGURED: return "nothing to act on yet (PWM not set, or no interrupt registered)";
            case SimulatedBoard.BUSY: return "PWM drives the pin, so a level write is refused";
            case SimulatedBoard.NO_ACCESS: return "the board is not reachable";
            default: return "not a code of the simulated board";
        }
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
