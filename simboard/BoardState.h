// State of the simulated board shared by the GPIOAccess members, the control
// interface and the interrupt thread.
#ifndef PINLARKSIM_BOARD_STATE_H
#define PINLARKSIM_BOARD_STATE_H

#include "SimulatedBoard.h"

#include <atomic>
#include <mutex>

namespace pinlarksim {

struct PinState {
    GPIO_Direction direction = GPIO_DIR_INPUT;
    int outputLevel = 0;   // the output latch keeps its level while the pin is an input
    int inputLevel = 0;    // what driveInput() put on the pin
    int pwmFrequency = 0;  // 0: never configured (valid settings start at 1 Hz)
    int pwmDuty = 0;
    bool pwmRunning = false;
    GPIO_Irq_Type irqType = GPIO_IRQ_NONE;
    GPIOAccess::IrqHandler irqHandler = nullptr;
    long irqDebounceUs = 0;
    bool irqEnabled = false;
};

constexpr int kOpCount = static_cast<int>(Op::Count);

struct Board {
    Board() { resetLocked(); }

    // Guards everything below except the atomics, which getLastResult()
    // reaches without taking the lock.
    std::mutex mutex;
    PinState pins[kPinCount];
    Call last;
    int failure;
    bool accessOk;

    std::atomic<long> callCounts[kOpCount];
    std::atomic<bool> forcedOn[kOpCount];
    std::atomic<long> forcedRaw[kOpCount];

    void resetLocked();
    void record(Op op, int pin, long a0 = 0, long a1 = 0, long a2 = 0) {
        callCounts[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed);
        last = Call{op, pin, {a0, a1, a2}};
    }
};

// Never destroyed: the interrupt thread is detached and may still run, or sit
// inside a handler, while the process exits.
Board& board();

inline bool validPin(int pin) { return pin >= 0 && pin < kPinCount; }
inline bool validOp(Op op) { return static_cast<int>(op) >= 0 && op < Op::Count; }
inline bool reservedPin(int pin) { return pin == 0 || pin == 1 || pin == 15; }

}  // namespace pinlarksim

#endif
