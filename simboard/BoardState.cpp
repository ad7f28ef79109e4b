#include "BoardState.h"

#include "BoardFile.h"
#include "IrqDispatch.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace pinlarksim {
namespace {

bool shared = false;

Board* privateBoard() {
    // Placement into static storage, so no destructor is ever registered.
    alignas(Board) static unsigned char storage[sizeof(Board)];
    Board* b = reinterpret_cast<Board*>(storage);
    boardfile::initialize(b, false);
    return b;
}

Board* chooseBoard() {
    const char* env = std::getenv(boardfile::kEnvironment);
    if (env != nullptr && std::strcmp(env, boardfile::kPrivate) == 0) return privateBoard();
    const std::string path = env != nullptr && env[0] != '\0' ? env : boardfile::defaultPath();
    std::string error;
    if (Board* b = boardfile::map(path, error)) {
        shared = true;
        return b;
    }
    // The library has no way to fail its callers: say why, and go on alone.
    std::fprintf(stderr, "pinlarksim: %s; using a board private to this process\n", error.c_str());
    return privateBoard();
}

}  // namespace

Board& board() {
    static Board* const instance = [] {
        irq::installForkHandlers();
        return chooseBoard();
    }();
    return *instance;
}

bool boardShared() {
    board();
    return shared;
}

IrqState* irqStates() {
    static IrqState states[kPinCount];
    return states;
}

std::mutex& irqMutex() {
    // Never destroyed, like the board.
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const instance = new (storage) std::mutex();
    return *instance;
}

void resetIrqStatesLocked() {
    IrqState* states = irqStates();
    for (int pin = 0; pin < kPinCount; ++pin) states[pin] = IrqState{};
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

void lockBoard(Board& b) {
    const int r = pthread_mutex_lock(&b.mutex);
#ifdef PINLARKSIM_HAVE_ROBUST_MUTEX
    if (r == EOWNERDEAD) pthread_mutex_consistent(&b.mutex);
#else
    (void)r;
#endif
}

void unlockBoard(Board& b) { pthread_mutex_unlock(&b.mutex); }

BoardLock::BoardLock(Board& b) : b_(b) { lockBoard(b); }

BoardLock::~BoardLock() { unlockBoard(b_); }

}  // namespace pinlarksim
