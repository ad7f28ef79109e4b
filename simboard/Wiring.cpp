/*
 * Turns level changes into stored levels, edges and interrupts, and passes output levels along
 * wires. The functions that run under the board lock collect interrupts and a wake-up in the
 * caller's Pending, which finish() then carries out.
 */
#include "Wiring.h"

#include "EdgeLog.h"
#include "Interrupts.h"
#include "ProcessBoard.h"
#include "Registrations.h"

#include <unistd.h>

namespace pinlarksim {
namespace wiring {

bool driveLocked(Board& b, int pin, int level, Pending& p) {
    PinState& s = b.pins[pin];
    const bool changed = s.inputLevel != level;
    s.inputLevel = level;
    if (!changed || s.isOutput()) return changed;
    const GPIO_Irq_Type seen = level == 1 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING;
    {
        IrqLock lock(irqMutex());
        const IrqState& r = irqStates()[pin];
        if (r.enabled && r.handler != nullptr && irqMatches(r.type, seen) && p.count < kPinCount) {
            p.pins[p.count] = pin;
            p.types[p.count] = seen;
            ++p.count;
        }
    }
    // Other processes match it against registrations of their own.
    if (isShared(b)) {
        edges::publishLocked(b.edges, pin, level, static_cast<int32_t>(getpid()));
        p.wake = &b.edges;
    }
    return true;
}

void followLocked(Board& b, int out, Pending& p) {
    if (!b.pins[out].isOutput()) return;
    // Anything but 1 counts as low, so driveLocked gets only 0 or 1.
    const int level = b.pins[out].outputLevel == 1 ? 1 : 0;
    for (int in = 0; in < kPinCount; ++in) {
        // One hop only: driveLocked changes inputLevel, never outputLevel, so wires 5 to 6 and 6
        // to 5 cannot loop.
        if (b.wiredFrom[in] == out) driveLocked(b, in, level, p);
    }
}

bool wireLocked(Board& b, int out, int in, Pending& p) {
    if (!validPin(out) || !validPin(in) || reservedPin(out) || reservedPin(in) || out == in) return false;
    // An input has one source: wiring it again replaces the earlier wire.
    b.wiredFrom[in] = out;
    if (b.pins[out].isOutput()) driveLocked(b, in, b.pins[out].outputLevel == 1 ? 1 : 0, p);
    return true;
}

bool unwireLocked(Board& b, int out, int in) {
    if (!validPin(out) || !validPin(in) || b.wiredFrom[in] != out) return false;
    // The input keeps its last level; -1 matches no output in followLocked.
    b.wiredFrom[in] = -1;
    return true;
}

void finish(const Pending& p) {
    // Woken first, because raise() below can block.
    if (p.wake != nullptr) edges::wake(*p.wake);
    // Outside the board lock: a full queue blocks until the interrupt
    // thread, which needs that lock, makes room.
    for (int i = 0; i < p.count; ++i) interrupts::raise(p.pins[i], p.types[i], 1);
}

}  // namespace wiring
}  // namespace pinlarksim
