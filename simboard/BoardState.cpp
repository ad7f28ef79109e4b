/*
 * Puts a board into its power-on state and checks one for values that no board call could have
 * left. Building makes the lock first, then resets, then clears the interrupt owners and the edge
 * log, which a later reset leaves alone. The check changes nothing and stops at the first bad
 * value, pins first and edge log last, so its text names a single field.
 */
#include "BoardState.h"

#include "BoardLock.h"

#include <new>

namespace pinlarksim {
namespace {

bool isBit(int32_t v) { return v == 0 || v == 1; }

std::string pinProblem(int pin, const PinState& p) {
    const std::string at = "pin " + std::to_string(pin) + "'s ";
    auto bad = [&at](const char* field, long value) { return at + field + " holds " + std::to_string(value); };
    if (!isBit(p.direction)) return bad("direction", p.direction);
    if (!isBit(p.outputLevel)) return bad("output level", p.outputLevel);
    if (!isBit(p.inputLevel)) return bad("input level", p.inputLevel);
    // 0 passes because a reset pin holds it until PWM is configured.
    if (p.pwmFrequency < 0 || p.pwmFrequency > 1000000) return bad("PWM frequency", p.pwmFrequency);
    if (p.pwmDuty < 0 || p.pwmDuty > 100) return bad("PWM duty", p.pwmDuty);
    if (!isBit(p.pwmRunning)) return bad("PWM running flag", p.pwmRunning);
    return "";
}

}  // namespace

// Takes no lock itself: the caller must hold it, unless the board is still being built, as in
// initialize().
void Board::resetLocked() {
    for (PinState& pin : pins) pin = PinState{GPIO_DIR_INPUT, 0, 0, 0, 0, 0};
    // Op::Count with pin -1 stands for "no call yet".
    last = Call{Op::Count, -1, {0, 0, 0}};
    failure = 0;
    accessOk = 1;
    faults.store(0, std::memory_order_relaxed);
    for (int32_t& from : wiredFrom) from = -1;
    for (int i = 0; i < kOpCount; ++i) {
        callCounts[i].store(0, std::memory_order_relaxed);
        forcedOn[i].store(0, std::memory_order_relaxed);
        forcedRaw[i].store(0, std::memory_order_relaxed);
    }
}

bool initialize(Board* at, bool shared) {
    Board* b = new (at) Board();
    // On failure the state is not reset, so the board must not be used.
    if (!lock::init(&b->mutex, shared)) return false;
    b->resetLocked();
    for (int32_t& owner : b->irqOwner) owner = 0;
    edges::clear(b->edges);
    return true;
}

std::string problem(const Board& b) {
    for (int pin = 0; pin < kPinCount; ++pin) {
        std::string p = pinProblem(pin, b.pins[pin]);
        if (!p.empty()) return p;
    }
    if (!isBit(b.accessOk)) return "its access flag holds " + std::to_string(b.accessOk);
    const int32_t faults = b.faults.load(std::memory_order_relaxed);
    // kAllFaults is 63: a mask of 5 passes, while 64 or a negative value has a bit outside it and
    // is refused.
    if ((faults & ~kAllFaults) != 0) return "its fault mask holds " + std::to_string(faults);
    for (int pin = 0; pin < kPinCount; ++pin) {
        const int32_t from = b.wiredFrom[pin];
        if (from < -1 || from >= kPinCount || from == pin) {
            return "pin " + std::to_string(pin) + "'s wire comes from " + std::to_string(from);
        }
    }
    for (int pin = 0; pin < kPinCount; ++pin) {
        if (b.irqOwner[pin] < 0) {
            return "pin " + std::to_string(pin) + "'s interrupt owner holds " + std::to_string(b.irqOwner[pin]);
        }
    }
    const int op = static_cast<int>(b.last.op);
    // kOpCount itself (18) is accepted, since resetLocked() leaves it there until the first
    // recorded call.
    if (op < 0 || op > kOpCount) return "its last call's op holds " + std::to_string(op);
    for (int i = 0; i < kOpCount; ++i) {
        const int32_t on = b.forcedOn[i].load(std::memory_order_relaxed);
        if (!isBit(on)) return "the forced flag of op " + std::to_string(i) + " holds " + std::to_string(on);
    }
    return edges::problem(b.edges, kPinCount);
}

}  // namespace pinlarksim
