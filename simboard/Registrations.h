// This process's interrupt registrations, like line requests: a handler is
// an address in this process, so they never go to a board file.
#ifndef PINLARKSIM_REGISTRATIONS_H
#define PINLARKSIM_REGISTRATIONS_H

#include "BoardTypes.h"
#include "GPIOAccess.h"

#include <mutex>

namespace pinlarksim {

struct IrqState {
    GPIO_Irq_Type type = GPIO_IRQ_NONE;
    GPIOAccess::IrqHandler handler = nullptr;
    long debounceUs = 0;
    bool enabled = false;
};

// One per pin, guarded by irqMutex(): taken inside the board lock where
// both are needed, never the other way round. Delivery needs only this one.
IrqState* irqStates();
std::mutex& irqMutex();
using IrqLock = std::lock_guard<std::mutex>;
void resetIrqStatesLocked();

inline bool irqMatches(GPIO_Irq_Type configured, GPIO_Irq_Type edge) {
    return configured == edge || configured == GPIO_IRQ_BOTH;
}

// Lock held: the handler of `pin` when enabled, else null.
GPIOAccess::IrqHandler armedHandlerLocked(int pin);

}  // namespace pinlarksim

#endif
