// Raising an interrupt as the board's injected faults allow: queued for the
// interrupt thread, as a sound board does, or dropped, or handed to the
// handler on the raising thread.
#ifndef PINLARKSIM_INTERRUPTS_H
#define PINLARKSIM_INTERRUPTS_H

#include "GPIOAccess.h"

namespace pinlarksim {
namespace interrupts {

// Outside the board lock. False when the report went nowhere.
bool raise(int pin, GPIO_Irq_Type type, long count);

// An edge of another process, on the listener's thread.
void fromListener(int pin, GPIO_Irq_Type type);

// This process's count for the drop-and-duplicate fault starts again.
void restartFaultCount();

}  // namespace interrupts
}  // namespace pinlarksim

#endif
