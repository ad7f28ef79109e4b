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

// The fault of a board whose child handler blocks: a reset that takes a
// lock the forking thread held across the fork, as a library does that
// locks in prepare and locks again in the child instead of unlocking. A
// normal mutex taken twice by one thread waits for good.
pthread_mutex_t resetLock = [] {
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
    return m;
}();
bool childBlocks = false;

void prepare() {
    const Board* b = boardIfChosen();
    childBlocks = b != nullptr && b->faulty(kFaultChildHandlerBlocks);
    if (childBlocks) pthread_mutex_lock(&resetLock);
    skipped = b != nullptr && b->faulty(kFaultNotForkSafe);
    if (skipped) return;
    irq::prepareFork();
    prepareBoardFork();
    irqMutex().lock();
}

void inParent() {
    if (childBlocks) pthread_mutex_unlock(&resetLock);
    if (skipped) return;
    irqMutex().unlock();
    parentAfterBoardFork();
    irq::parentAfterFork();
}

void inChild() {
    if (childBlocks) pthread_mutex_lock(&resetLock);
    if (skipped) return;
    irqMutex().unlock();
    childAfterBoardFork();
    listener::childAfterFork();
    irq::childAfterFork();
}

[[maybe_unused]] const int registered = pthread_atfork(prepare, inParent, inChild);

}  // namespace
}  // namespace pinlarksim
