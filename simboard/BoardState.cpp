#include "BoardState.h"

#include "IrqDispatch.h"

#include <new>

namespace pinlarksim {

Board& board() {
    // Placement into static storage, so no destructor is ever registered.
    alignas(Board) static unsigned char storage[sizeof(Board)];
    static Board* const instance = [] {
        irq::installForkHandlers();
        return new (storage) Board();
    }();
    return *instance;
}

void Board::resetLocked() {
    for (PinState& pin : pins) pin = PinState{};
    last = Call{Op::Count, -1, {0, 0, 0}};
    failure = 0;
    accessOk = true;
    for (int i = 0; i < kOpCount; ++i) {
        callCounts[i].store(0, std::memory_order_relaxed);
        forcedOn[i].store(false, std::memory_order_relaxed);
        forcedRaw[i].store(0, std::memory_order_relaxed);
    }
}

}  // namespace pinlarksim
