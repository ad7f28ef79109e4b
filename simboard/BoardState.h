// The simulated board's state: pins, injected failures, forced answers,
// the call record and counters, its edge log and the lock that guards them.
// A Board lives in this process's memory or in a board file every process
// of the user maps (BoardFile.h), so it holds plain values only: fixed-width
// integers that a process killed at any instruction leaves each valid on
// its own, and that are checked as values, never loaded as bool or enum.
#ifndef PINLARKSIM_BOARD_STATE_H
#define PINLARKSIM_BOARD_STATE_H

#include "EdgeLog.h"
#include "BoardTypes.h"
#include "GPIOAccess.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace pinlarksim {

struct PinState {
    int32_t direction;     // GPIO_DIR_INPUT or GPIO_DIR_OUTPUT
    int32_t outputLevel;   // the output latch keeps its level while the pin is an input
    int32_t inputLevel;    // what driveInput() put on the pin
    int32_t pwmFrequency;  // 0: never configured (valid settings start at 1 Hz)
    int32_t pwmDuty;
    int32_t pwmRunning;  // 0 or 1

    bool isOutput() const { return direction == GPIO_DIR_OUTPUT; }
    bool running() const { return pwmRunning == 1; }
};

constexpr int kOpCount = static_cast<int>(Op::Count);

static_assert(std::atomic<long>::is_always_lock_free, "board counters");

struct Board {
    // Guards everything below except the atomics, which getLastResult()
    // reaches without taking the lock. Robust and process-shared on a board
    // file (BoardLock.h).
    pthread_mutex_t mutex;
    PinState pins[kPinCount];
    Call last;
    int32_t failure;
    int32_t accessOk;  // 0 or 1
    std::atomic<int32_t> faults;  // a mask of Fault; read without the lock
    // Wires: the output each input follows, -1 for none. An output may
    // drive several inputs; an input follows one output.
    int32_t wiredFrom[kPinCount];
    // The process whose registration of the pin's interrupt came last
    // (its pid; 0 for none), for tools to say who holds an interrupt. The
    // registrations themselves stay in their process (Registrations.h).
    int32_t irqOwner[kPinCount];

    std::atomic<long> callCounts[kOpCount];
    std::atomic<int32_t> forcedOn[kOpCount];  // 0 or 1
    std::atomic<long> forcedRaw[kOpCount];

    EdgeLog edges;

    bool accessible() const { return accessOk == 1; }
    bool faulty(Fault f) const { return (faults.load(std::memory_order_relaxed) & f) != 0; }
    bool forced(Op op) const { return forcedOn[static_cast<int>(op)].load(std::memory_order_acquire) == 1; }

    // Power-on state, no wires, no faults, except the edge log and the
    // interrupt owners: the log's count only grows, so that listeners of
    // other processes keep their place across a reset, and their
    // registrations outlive another process's reset.
    void resetLocked();
    void record(Op op, int pin, long a0 = 0, long a1 = 0, long a2 = 0) {
        callCounts[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed);
        last = Call{op, pin, {a0, a1, a2}};
    }
};

// A fresh board at `at`, its lock shared between processes or not. False
// when such a lock cannot be made here.
bool initialize(Board* at, bool shared);

// Lock held: "" when every value is one the board's calls could have left,
// otherwise the first that is not, by name.
std::string problem(const Board& b);

inline bool validPin(int pin) { return pin >= 0 && pin < kPinCount; }
inline bool validOp(Op op) { return static_cast<int>(op) >= 0 && op < Op::Count; }
inline bool reservedPin(int pin) { return pin == 0 || pin == 1 || pin == 15; }

}  // namespace pinlarksim

#endif
