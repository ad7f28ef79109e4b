// Interface of the board's GPIO access library (libpinlark), as the JNI
// binding calls it. The board vendor's library and our simulated board are
// both built to this declaration, so either links in place of the other.
#ifndef PINLARK_GPIOACCESS_H
#define PINLARK_GPIOACCESS_H

// Both enumerations are int-sized; the binding converts them to and from
// Java integers and booleans by plain numeric conversion, so any int value
// (also one outside the named ones) must survive the round trip.
enum GPIO_Direction : int {
    GPIO_DIR_INPUT = 0,
    GPIO_DIR_OUTPUT = 1,
};

enum GPIO_Irq_Type : int {
    GPIO_IRQ_NONE = 0,
    GPIO_IRQ_RISING = 1,
    GPIO_IRQ_FALLING = 2,
    GPIO_IRQ_BOTH = 3,
};

class GPIOAccess {
public:
    using IrqHandler = void (*)(int pin, GPIO_Irq_Type type);

    static void setDirection(int pin, GPIO_Direction direction);
    static GPIO_Direction getDirection(int pin);

    static void set(int pin, int value);
    static int get(int pin);

    static void setPWM(int pin, int frequency, int duty);
    static void startPWM(int pin);
    static void stopPWM(int pin);
    static int getPWMFreq(int pin);
    static int getPWMDuty(int pin);
    static bool isPWMRunning(int pin);

    // The library keeps `handler` and calls it, on a thread of its own, for
    // every interrupt it reports on `pin`.
    static void setIrq(int pin, GPIO_Irq_Type type, IrqHandler handler, long setting);
    static void resetIrq(int pin);
    static void enableIrq(int pin, bool enable);
    static bool irqEnabled(int pin);
    static GPIO_Irq_Type getIrqType(int pin);

    static bool isPinUsable(int pin);
    static bool isAccessOk();

    // Result code of the operation called just before, on any thread.
    static int getLastResult();

    GPIOAccess() = delete;
};

#endif
