// The world around the pins: what tests and the demo use to drive inputs,
// raise interrupts and bend the library's answers.
#include "BoardState.h"
#include "EdgeListener.h"
#include "Interrupts.h"
#include "IrqDispatch.h"
#include "ProcessBoard.h"
#include "Registrations.h"
#include "SimulatedBoard.h"
#include "Wiring.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pinlarksim {

namespace {

// An interrupt can only be raised on a pin whose handler would take it.
bool irqArmed(int pin) {
    // The answer holds only until the mutex is released: the handler may be reset before the
    // report arrives, and delivery looks it up again.
    if (!validPin(pin)) return false;
    IrqLock lock(irqMutex());
    return armedHandlerLocked(pin) != nullptr;
}

}  // namespace

PINLARKSIM_API void reset() {
    // Comes before the board lock is taken, because a handler still running may need that lock to
    // finish.
    irq::drain();
    {
        BoardLock lock;
        Board& b = lock.board();
        b.resetLocked();
        IrqLock irqLock(irqMutex());
        resetIrqStatesLocked();
        // Owner entries are cleared only where they carry this pid, so the loop leaves a
        // registration made by another process on a shared board under that process's name.
        const int32_t self = static_cast<int32_t>(getpid());
        for (int32_t& owner : b.irqOwner) {
            if (owner == self) owner = 0;
        }
    }
    // Cleared after the drain, so that reports delivered while it waited do not count towards the
    // new total.
    irq::clearDelivered();
    listener::clearLost();
}

PINLARKSIM_API bool isReserved(int pin) { return reservedPin(pin); }

PINLARKSIM_API bool driveInput(int pin, int level) {
    if (!validPin(pin) || reservedPin(pin) || (level != 0 && level != 1)) return false;
    // Carries what is left to do out of the locked scope; finish() acts on it once the board lock
    // is released.
    wiring::Pending pending;
    {
        BoardLock lock;
        Board& b = lock.board();
        // Checked under the same lock as the drive, so the pin cannot turn into an output in
        // between.
        if (b.pins[pin].isOutput()) return false;
        wiring::driveLocked(b, pin, level, pending);
    }
    wiring::finish(pending);
    return true;
}

PINLARKSIM_API bool fireIrq(int pin, GPIO_Irq_Type type) { return fireIrqBurst(pin, type, 1); }

PINLARKSIM_API bool fireIrqBurst(int pin, GPIO_Irq_Type type, long count) {
    // Only the pin's handler matters here, not its configured edge: a falling report on a pin set
    // up for rising passes.
    if (count <= 0 || !irqArmed(pin)) return false;
    return interrupts::raise(pin, type, count);
}

PINLARKSIM_API long fireIrqBurstOn(int threads, int pin, GPIO_Irq_Type type, long countEach) {
    return irq::burstOnThreads(threads, pin, type, countEach);
}

PINLARKSIM_API bool waitIdle(int timeoutMs) { return irq::waitIdle(timeoutMs); }

PINLARKSIM_API long deliveredIrqs() { return irq::delivered(); }

PINLARKSIM_API long irqThreadId() { return irq::threadId(); }

PINLARKSIM_API void endIrqThread() { irq::endThread(); }

PINLARKSIM_API void forceReturn(Op op, long raw) {
    if (!validOp(op)) return;
    Board& b = board();
    const int i = static_cast<int>(op);
    // The value goes in before the flag, and the flag's release store publishes it: a reader that
    // acquires the flag as 1 also sees this raw value. The reverse order could pair a raised flag
    // with an old value.
    b.forcedRaw[i].store(raw, std::memory_order_relaxed);
    b.forcedOn[i].store(1, std::memory_order_release);
}

PINLARKSIM_API void clearForced() {
    Board& b = board();
    // Only the flags drop. The old raw values stay behind them, and forceReturn() overwrites one
    // before raising its flag again.
    for (int i = 0; i < kOpCount; ++i) b.forcedOn[i].store(0, std::memory_order_release);
}

PINLARKSIM_API void setFailure(int code) {
    BoardLock lock;
    // Goes through the lock's own board, since taking the lock may have replaced a board file with
    // a private board.
    lock.board().failure = code;
}

PINLARKSIM_API void setAccessOk(bool ok) {
    BoardLock lock;
    lock.board().accessOk = ok ? 1 : 0;
}

PINLARKSIM_API Call lastCall() {
    BoardLock lock;
    // Copied whole under the lock, so op, pin and arguments belong to the same call.
    return lock.board().last;
}

PINLARKSIM_API long callCount(Op op) {
    if (!validOp(op)) return -1;
    return board().callCounts[static_cast<int>(op)].load(std::memory_order_relaxed);
}

PINLARKSIM_API long irqDebounceUs(int pin) {
    if (!validPin(pin)) return -1;
    IrqLock lock(irqMutex());
    return irqStates()[pin].debounceUs;
}

PINLARKSIM_API long lostEdges() { return listener::lost(); }

PINLARKSIM_API bool wire(int out, int in) {
    wiring::Pending pending;
    bool done = false;
    {
        BoardLock lock;
        done = wiring::wireLocked(lock.board(), out, in, pending);
    }
    wiring::finish(pending);
    return done;
}

PINLARKSIM_API bool unwire(int out, int in) {
    BoardLock lock;
    return wiring::unwireLocked(lock.board(), out, in);
}

PINLARKSIM_API int wiredFrom(int in) {
    if (!validPin(in)) return -1;
    BoardLock lock;
    return lock.board().wiredFrom[in];
}

PINLARKSIM_API long irqOwner(int pin) {
    if (!validPin(pin)) return 0;
    // Copied out so that the kill() probe below runs without the board lock.
    int32_t owner;
    {
        BoardLock lock;
        owner = lock.board().irqOwner[pin];
    }
    // A process that ended without resetting its interrupt holds nothing.
    if (owner != 0 && kill(owner, 0) != 0 && errno == ESRCH) return 0;
    // Also reached when kill() fails with EPERM: that process exists but belongs to another user,
    // so it is still named.
    return owner;
}

PINLARKSIM_API void setFaults(int mask) {
    board().faults.store(mask & kAllFaults, std::memory_order_relaxed);
    // The count starts over with each call, even when the mask is unchanged, so the 40 interrupts
    // before the first duplicate are counted from here.
    interrupts::restartFaultCount();
}

PINLARKSIM_API int faults() { return board().faults.load(std::memory_order_relaxed); }

PINLARKSIM_API const char* boardFile() { return filePathInUse(); }

PINLARKSIM_API const char* boardFileRefusal() { return fileRefusal(); }

}  // namespace pinlarksim
