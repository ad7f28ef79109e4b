// GPIOAccess on the simulated board. Every member takes the board lock once,
// records the call, then checks in a fixed order: injected failure, board
// access, pin number, reserved pin, arguments, pin state.
#include "BoardState.h"
#include "EdgeListener.h"
#include "ProcessBoard.h"
#include "Registrations.h"
#include "SimulatedBoard.h"
#include "Wiring.h"

#include <unistd.h>

#include <type_traits>

namespace pinlarksim {
namespace {

// Initial-exec: the binding asks for the result after every operation, and
// this keeps that a plain load instead of a __tls_get_addr call.
thread_local int lastResult __attribute__((tls_model("initial-exec"))) = kOk;

// Exists lets a reserved pin pass the gate, so that isPinUsable() can report on it; the other pin
// operations need Usable.
enum class PinNeed { Usable, Exists };

// The first check that fails decides the code: a reserved pin on a board without access gives
// kNoAccess, not kPinUnusable. Callers index b.pins only after kOk, because that is what proves
// the pin number is in range.
int gate(const Board& b, int pin, PinNeed need = PinNeed::Usable) {
    if (b.failure != 0) return b.failure;
    if (!b.accessible()) return kNoAccess;
    if (!validPin(pin)) return kBadPin;
    if (need == PinNeed::Usable && reservedPin(pin)) return kPinUnusable;
    return kOk;
}

template <typename T>
T convertRaw(long raw) {
    // Tested as a long, not narrowed first: with a 64-bit long, a raw value of 4294967296 would
    // become 0 as an int and turn true into false.
    if constexpr (std::is_same_v<T, bool>) {
        return raw != 0;
    } else {
        return static_cast<T>(static_cast<int>(raw));
    }
}

// Forced values replace the answer whatever the op reported.
template <typename T>
T answer(const Board& b, Op op, T value) {
    // Replaces only the returned value. Callers have stored lastResult by then, so a forced answer
    // can come with a failure code.
    if (!b.forced(op)) return value;
    return convertRaw<T>(b.forcedRaw[static_cast<int>(op)].load(std::memory_order_relaxed));
}

int setDirectionLocked(Board& b, int pin, GPIO_Direction direction) {
    if (int r = gate(b, pin)) return r;
    if (direction != GPIO_DIR_INPUT && direction != GPIO_DIR_OUTPUT) return kBadArgument;
    PinState& p = b.pins[pin];
    p.direction = direction;
    // Only the running flag is dropped. Frequency and duty stay, so after a return to output
    // startPWM() works without another setPWM().
    if (direction == GPIO_DIR_INPUT) p.pwmRunning = 0;
    return kOk;
}

// The value is checked before the pin's state: 2 on an input pin gives kBadArgument, not
// kWrongDirection. A pin with PWM running refuses a level until stopPWM() or a change to input.
int setLocked(Board& b, int pin, int value) {
    if (int r = gate(b, pin)) return r;
    if (value != 0 && value != 1) return kBadArgument;
    PinState& p = b.pins[pin];
    if (!p.isOutput()) return kWrongDirection;
    if (p.running()) return kBusy;
    p.outputLevel = value;
    return kOk;
}

// Both values are stored or neither is. A running PWM is no obstacle here, unlike in setLocked(),
// so frequency and duty can change without a stop.
int setPwmLocked(Board& b, int pin, int frequency, int duty) {
    if (int r = gate(b, pin)) return r;
    if (frequency < 1 || frequency > 1000000 || duty < 0 || duty > 100) return kBadArgument;
    PinState& p = b.pins[pin];
    if (!p.isOutput()) return kWrongDirection;
    p.pwmFrequency = frequency;
    p.pwmDuty = duty;
    return kOk;
}

int startPwmLocked(Board& b, int pin) {
    if (int r = gate(b, pin)) return r;
    PinState& p = b.pins[pin];
    if (!p.isOutput()) return kWrongDirection;
    // setPwmLocked() accepts no frequency below 1, so 0 can stand for a pin that was never
    // configured.
    if (p.pwmFrequency == 0) return kNotConfigured;
    p.pwmRunning = 1;
    return kOk;
}

// Runs under the board lock. Nothing is written until every check has passed, so a refused call
// leaves an earlier registration as it was.
int setIrqLocked(Board& b, int pin, GPIO_Irq_Type type, GPIOAccess::IrqHandler handler,
                 long setting) {
    if (int r = gate(b, pin)) return r;
    if (type < GPIO_IRQ_NONE || type > GPIO_IRQ_BOTH || handler == nullptr || setting < -1) {
        return kBadArgument;
    }
    if (b.pins[pin].isOutput()) return kWrongDirection;
    // Taken inside the board lock, never the other way round: the fork handlers lock the board
    // before the registrations too, and a reversed order could deadlock.
    IrqLock irqLock(irqMutex());
    IrqState& r = irqStates()[pin];
    r.type = type;
    r.handler = handler;
    // A setting of -1 means no debounce and is stored as 0; anything lower was refused above.
    r.debounceUs = setting == -1 ? 0 : setting;
    // Registering also arms the pin, even if enableIrq() had switched it off before.
    r.enabled = true;
    b.irqOwner[pin] = static_cast<int32_t>(getpid());
    listener::startLocked(b);
    return kOk;
}

// Needs a handler from an earlier setIrq(), for switching off as well as on. Switching off keeps
// type, handler and debounce, so switching on again needs no new registration.
int enableIrqLocked(Board& b, int pin, bool enable) {
    if (int r = gate(b, pin)) return r;
    IrqLock irqLock(irqMutex());
    IrqState& r = irqStates()[pin];
    if (r.handler == nullptr) return kNotConfigured;
    r.enabled = enable;
    if (enable) listener::startLocked(b);
    return kOk;
}

}  // namespace
}  // namespace pinlarksim

using namespace pinlarksim;

// An output drives the inputs wired from it, with their edges, which are
// raised once the board lock is released.
PINLARKSIM_API void GPIOAccess::setDirection(int pin, GPIO_Direction direction) {
    // Declared outside the block because it carries the edges from followLocked(), under the lock,
    // to finish(), after it. A handler may call back into GPIOAccess, which takes the board lock
    // again.
    wiring::Pending pending;
    {
        BoardLock lock;
        Board& b = lock.board();
        b.record(Op::SetDirection, pin, direction);
        lastResult = setDirectionLocked(b, pin, direction);
        if (lastResult == kOk) wiring::followLocked(b, pin, pending);
    }
    wiring::finish(pending);
}

PINLARKSIM_API GPIO_Direction GPIOAccess::getDirection(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::GetDirection, pin);
    const int r = gate(b, pin);
    lastResult = r;
    // A refused call answers -1 cast to the enum; the reason is in lastResult.
    return answer(b, Op::GetDirection,
                  r != kOk ? static_cast<GPIO_Direction>(-1) : b.pins[pin].isOutput() ? GPIO_DIR_OUTPUT : GPIO_DIR_INPUT);
}

PINLARKSIM_API void GPIOAccess::set(int pin, int value) {
    wiring::Pending pending;
    {
        BoardLock lock;
        Board& b = lock.board();
        b.record(Op::Set, pin, value);
        lastResult = setLocked(b, pin, value);
        if (lastResult == kOk) wiring::followLocked(b, pin, pending);
    }
    wiring::finish(pending);
}

PINLARKSIM_API int GPIOAccess::get(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::Get, pin);
    const int r = gate(b, pin);
    lastResult = r;
    int level = -1;
    if (r == kOk) {
        const PinState& p = b.pins[pin];
        // An output reads back the level last set, even while PWM runs on it.
        level = p.isOutput() ? p.outputLevel : p.inputLevel;
    }
    return answer(b, Op::Get, level);
}

PINLARKSIM_API void GPIOAccess::setPWM(int pin, int frequency, int duty) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::SetPWM, pin, frequency, duty);
    lastResult = setPwmLocked(b, pin, frequency, duty);
}

PINLARKSIM_API void GPIOAccess::startPWM(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::StartPWM, pin);
    lastResult = startPwmLocked(b, pin);
}

// Stopping is allowed in any state: there is nothing to refuse.
PINLARKSIM_API void GPIOAccess::stopPWM(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::StopPWM, pin);
    const int r = gate(b, pin);
    // No direction check: an input or an already stopped pin gives kOk as well. Frequency and duty
    // are kept for the next startPWM().
    if (r == kOk) b.pins[pin].pwmRunning = 0;
    lastResult = r;
}

PINLARKSIM_API int GPIOAccess::getPWMFreq(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::GetPWMFreq, pin);
    const int r = gate(b, pin);
    lastResult = r;
    // 0 with kOk means no frequency has been set; -1 means the gate refused.
    return answer(b, Op::GetPWMFreq, r == kOk ? b.pins[pin].pwmFrequency : -1);
}

PINLARKSIM_API int GPIOAccess::getPWMDuty(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::GetPWMDuty, pin);
    const int r = gate(b, pin);
    lastResult = r;
    return answer(b, Op::GetPWMDuty, r == kOk ? b.pins[pin].pwmDuty : -1);
}

PINLARKSIM_API bool GPIOAccess::isPWMRunning(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::IsPWMRunning, pin);
    const int r = gate(b, pin);
    lastResult = r;
    // False covers both a stopped PWM and a refused call; only lastResult tells them apart.
    return answer(b, Op::IsPWMRunning, r == kOk && b.pins[pin].running());
}

PINLARKSIM_API void GPIOAccess::setIrq(int pin, GPIO_Irq_Type type, IrqHandler handler,
                                       long setting) {
    BoardLock lock;
    Board& b = lock.board();
    // Records the setting as passed, so -1 shows as -1 although the registration stores 0.
    b.record(Op::SetIrq, pin, type, setting);
    lastResult = setIrqLocked(b, pin, type, handler, setting);
}

PINLARKSIM_API void GPIOAccess::resetIrq(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::ResetIrq, pin);
    const int r = gate(b, pin);
    if (r == kOk) {
        IrqLock irqLock(irqMutex());
        irqStates()[pin] = IrqState{};
        // The owner is cleared only if it is still this process. If process 100 resets a pin that
        // 200 has registered since, the entry stays 200.
        if (b.irqOwner[pin] == getpid()) b.irqOwner[pin] = 0;
    }
    lastResult = r;
}

PINLARKSIM_API void GPIOAccess::enableIrq(int pin, bool enable) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::EnableIrq, pin, enable ? 1 : 0);
    lastResult = enableIrqLocked(b, pin, enable);
}

PINLARKSIM_API bool GPIOAccess::irqEnabled(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::IrqEnabled, pin);
    const int r = gate(b, pin);
    lastResult = r;
    bool enabled = false;
    if (r == kOk) {
        IrqLock irqLock(irqMutex());
        enabled = irqStates()[pin].enabled;
    }
    return answer(b, Op::IrqEnabled, enabled);
}

PINLARKSIM_API GPIO_Irq_Type GPIOAccess::getIrqType(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::GetIrqType, pin);
    const int r = gate(b, pin);
    lastResult = r;
    GPIO_Irq_Type type = GPIO_IRQ_NONE;
    if (r == kOk) {
        IrqLock irqLock(irqMutex());
        type = irqStates()[pin].type;
    }
    // GPIO_IRQ_NONE is also the answer to a refused call, so lastResult is needed to tell the two
    // apart.
    return answer(b, Op::GetIrqType, type);
}

// Reserved pins are a fact to report, not an error.
PINLARKSIM_API bool GPIOAccess::isPinUsable(int pin) {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::IsPinUsable, pin);
    // A reserved pin thus answers false with kOk, a pin number that does not exist false with
    // kBadPin.
    const int r = gate(b, pin, PinNeed::Exists);
    lastResult = r;
    return answer(b, Op::IsPinUsable, r == kOk && !reservedPin(pin));
}

PINLARKSIM_API bool GPIOAccess::isAccessOk() {
    BoardLock lock;
    Board& b = lock.board();
    b.record(Op::IsAccessOk, -1);
    // Skips gate(): missing access is the answer here, not an error, so it gives false with kOk.
    // Only an injected failure sets a result.
    const int r = b.failure;
    lastResult = r;
    return answer(b, Op::IsAccessOk, r == kOk && b.accessible());
}

// Counted but not recorded as lastCall(): bindings call it after every op, and
// replacing the record would hide the arguments of the op being checked. It
// leaves the thread's result as it is, so asking twice gives the same answer.
PINLARKSIM_API int GPIOAccess::getLastResult() {
    Board& b = board();
    // No board lock is taken here, so the counter has to be raised atomically.
    b.callCounts[static_cast<int>(Op::GetLastResult)].fetch_add(1, std::memory_order_relaxed);
    int r = lastResult;
    // Changes the local copy only: kOk is reported as kBadArgument and any failure as kOk, the
    // same on each call. A forced value still overrides this.
    if (b.faulty(kFaultWrongResult)) r = r == kOk ? kBadArgument : kOk;
    return answer(b, Op::GetLastResult, r);
}
