// Test programs fork while the board runs, from any thread, even from inside
// a handler. The locks a board call nests are held across the fork, in the
// order calls take them, so that the child's copies are whole: the queue's,
// a private board's, the registrations'. Registered when the library is
// loaded, before any of them can first be taken.
#include "EdgeListener.h"
#include "IrqDispatch.h"
#include "ProcessBoard.h"
#include "Registrations.h"

#include <pthread.h>

namespace pinlarksim {
namespace {

// Decided in prepare, for the two handlers after it: a board made not
// fork-safe on purpose does none of this.
bool skipped = false;

void prepare() {
    const Board* b = boardIfChosen();
    skipped = b != nullptr && b->faulty(kFaultNotForkSafe);
    if (skipped) return;
    irq::prepareFork();
    prepareBoardFork();
    irqMutex().lock();
}

void inParent() {
    if (skipped) return;
    irqMutex().unlock();
    parentAfterBoardFork();
    irq::parentAfterFork();
}

void inChild() {
    if (skipped) return;
    irqMutex().unlock();
    childAfterBoardFork();
    listener::childAfterFork();
    irq::childAfterFork();
}

[[maybe_unused]] const int registered = pthread_atfork(prepare, inParent, inChild);

}  // namespace
}  // namespace pinlarksim
