// Input levels and the wires between pins. An input wired from an output
// follows that output's level, edges and interrupts included, as one driven
// from outside does: the process that made the change raises its own
// interrupts, and the board file's edge log carries the edge to the others.
#ifndef PINLARKSIM_WIRING_H
#define PINLARKSIM_WIRING_H

#include "BoardState.h"

namespace pinlarksim {
namespace wiring {

// What a change left to do once the board lock is released.
struct Pending {
    int count = 0;
    int pins[kPinCount];
    GPIO_Irq_Type types[kPinCount];
    EdgeLog* wake = nullptr;  // listeners to wake
};

// Board lock held. The pin's input level becomes `level`: an input's edge
// goes to the log and, where this process's registration matches, to
// `p`; an output only keeps the level for when it is an input again.
// True when the level changed.
bool driveLocked(Board& b, int pin, int level, Pending& p);

// Board lock held, after `out` changed its level or became an output:
// every input wired from it takes its level.
void followLocked(Board& b, int out, Pending& p);

// Board lock held. False for a bad or reserved pin, or out == in. The
// input takes the output's level at once.
bool wireLocked(Board& b, int out, int in, Pending& p);
// False when `in` is not wired from `out`.
bool unwireLocked(Board& b, int out, int in);

// After the lock is released: wakes the listeners, raises the interrupts.
void finish(const Pending& p);

}  // namespace wiring
}  // namespace pinlarksim

#endif
