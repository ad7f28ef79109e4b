// What the simulated board's units and its control interface share: the
// pins, the result codes, the operations and the call record. Values only.
#ifndef PINLARKSIM_BOARD_TYPES_H
#define PINLARKSIM_BOARD_TYPES_H

namespace pinlarksim {

constexpr int kPinCount = 32;

// Result codes of the simulated board, as GPIOAccess::getLastResult()
// reports them. A real board's library has codes of its own.
enum Result : int {
    kOk = 0,
    kBadPin = 1,          // pin number outside 0..kPinCount-1
    kPinUnusable = 2,     // pin exists but is reserved on this board
    kWrongDirection = 3,  // output operation on an input, or the reverse
    kBadArgument = 4,     // value, direction, PWM setting or IRQ type out of range
    kNotConfigured = 5,   // PWM start without settings, IRQ enable without setIrq
    kBusy = 6,            // level write while PWM drives the pin
    kNoAccess = 7,        // board access lost (see setAccessOk)
};

// Faults a board check must catch, injected with setFaults() as a mask.
enum Fault : int {
    kFaultDropIrqs = 1,         // interrupts are lost, never handed to a handler
    kFaultWrongResult = 2,      // getLastResult(): a failed op reports kOk, a good one kBadArgument
    kFaultNotForkSafe = 4,      // no fork handlers: a child's board may hang or stay silent
    kFaultHandlerOnCaller = 8,  // handlers run on the thread that raised the interrupt
    kFaultWrongTypes = 16,      // interrupts report rising as falling and falling as rising
    kFaultChildHandlerBlocks = 32,  // a forked child blocks for good in the board's fork handler
    kFaultDropAndDuplicate = 64,    // from the 40th interrupt on, every tenth reported twice, the next lost
};
constexpr int kAllFaults = kFaultDropIrqs | kFaultWrongResult | kFaultNotForkSafe | kFaultHandlerOnCaller
    | kFaultWrongTypes | kFaultChildHandlerBlocks | kFaultDropAndDuplicate;

// Every GPIOAccess member, for lastCall(), callCount() and forceReturn().
enum class Op : int {
    SetDirection, GetDirection, Set, Get, SetPWM, StartPWM, StopPWM,
    GetPWMFreq, GetPWMDuty, IsPWMRunning, SetIrq, ResetIrq, EnableIrq,
    IrqEnabled, GetIrqType, IsPinUsable, IsAccessOk, GetLastResult,
    Count
};

// Arguments the most recent call of a GPIOAccess member received, exactly as
// they arrived (after the caller's conversions), so conversion rules can be
// checked from outside.
struct Call {
    Op op;
    int pin;
    long args[3];  // per op: direction | value | freq,duty | type,setting | enable (0/1)
};

}  // namespace pinlarksim

#endif
