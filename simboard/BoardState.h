// State of the simulated board shared by the GPIOAccess members, the control
// interface and the interrupt thread. The Board lives either in this
// process's memory or in a board file that every process of the user maps
// (see BoardFile.h); Registrations are always the process's own.
#ifndef PINLARKSIM_BOARD_STATE_H
#define PINLARKSIM_BOARD_STATE_H

#include "SimulatedBoard.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pinlarksim {

// Plain values only: a board file holds them for processes that may be
// killed at any instruction, so every field is valid on its own.
struct PinState {
    GPIO_Direction direction = GPIO_DIR_INPUT;
    int outputLevel = 0;   // the output latch keeps its level while the pin is an input
    int inputLevel = 0;    // what driveInput() put on the pin
    int pwmFrequency = 0;  // 0: never configured (valid settings start at 1 Hz)
    int pwmDuty = 0;
    bool pwmRunning = false;
};

// A process's interrupt registration of one pin, like a line request: the
// handler is an address in this process, so it never goes to a board file.
struct IrqState {
    GPIO_Irq_Type type = GPIO_IRQ_NONE;
    GPIOAccess::IrqHandler handler = nullptr;
    long debounceUs = 0;
    bool enabled = false;
};

constexpr int kOpCount = static_cast<int>(Op::Count);

// Level changes of inputs, for the other processes on a board file. A slot
// is rewritten every kEdgeSlots edges; readers detect that by the count.
constexpr uint32_t kEdgeSlots = 4096;
struct EdgeSlot {
    std::atomic<uint32_t> seq;
    std::atomic<int32_t> pin;
    std::atomic<int32_t> level;
    std::atomic<int32_t> origin;  // pid of the writer, which delivers its own edges
};

// Lock-free across processes, as the board file needs: no libatomic lock
// may stand in for them.
static_assert(std::atomic<long>::is_always_lock_free, "board counters");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "edge counters");

struct Board {
    // Guards everything below except the atomics, which getLastResult()
    // reaches without taking the lock. Robust and process-shared on a board
    // file; take it through BoardLock.
    pthread_mutex_t mutex;
    PinState pins[kPinCount];
    Call last;
    int failure;
    bool accessOk;

    std::atomic<long> callCounts[kOpCount];
    std::atomic<bool> forcedOn[kOpCount];
    std::atomic<long> forcedRaw[kOpCount];

    // Edges published so far; also the futex word the listeners wait on.
    std::atomic<uint32_t> edgeCount;
    std::atomic<uint32_t> edgeWaiters;
    EdgeSlot edges[kEdgeSlots];

    // Power-on state, except the edge log: its count only grows, so that
    // listeners of other processes keep their place across a reset.
    void resetLocked();
    void record(Op op, int pin, long a0 = 0, long a1 = 0, long a2 = 0) {
        callCounts[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed);
        last = Call{op, pin, {a0, a1, a2}};
    }
};

// Never destroyed: the interrupt thread is detached and may still run, or sit
// inside a handler, while the process exits.
Board& board();
bool boardShared();  // on a board file

// This process's registrations, guarded by irqMutex(): a lock of this
// process, taken inside the board lock where both are needed, never the
// other way round. Delivery needs only this one.
IrqState* irqStates();
std::mutex& irqMutex();
using IrqLock = std::lock_guard<std::mutex>;
void resetIrqStatesLocked();

// The board lock, taken over from a holder that died (see BoardLock).
void lockBoard(Board& b);
void unlockBoard(Board& b);

// Holds the board lock. A holder that died (a process killed mid-call)
// leaves fields each valid on its own, so the lock is made consistent and
// taken over.
class BoardLock {
public:
    explicit BoardLock(Board& b);
    ~BoardLock();
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

private:
    Board& b_;
};

inline bool validPin(int pin) { return pin >= 0 && pin < kPinCount; }
inline bool validOp(Op op) { return static_cast<int>(op) >= 0 && op < Op::Count; }
inline bool reservedPin(int pin) { return pin == 0 || pin == 1 || pin == 15; }

}  // namespace pinlarksim

#endif
