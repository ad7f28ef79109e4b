#include "Registrations.h"

#include <new>

namespace pinlarksim {

IrqState* irqStates() {
    static IrqState states[kPinCount];
    return states;
}

std::mutex& irqMutex() {
    // Never destroyed: the interrupt thread may still take it while the
    // process exits.
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const instance = new (storage) std::mutex();
    return *instance;
}

void resetIrqStatesLocked() {
    IrqState* states = irqStates();
    for (int pin = 0; pin < kPinCount; ++pin) states[pin] = IrqState{};
}

GPIOAccess::IrqHandler armedHandlerLocked(int pin) {
    if (pin < 0 || pin >= kPinCount) return nullptr;
    const IrqState& r = irqStates()[pin];
    return r.enabled ? r.handler : nullptr;
}

}  // namespace pinlarksim
