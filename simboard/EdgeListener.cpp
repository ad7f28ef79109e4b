#include "EdgeListener.h"

#include "Interrupts.h"
#include "ProcessBoard.h"
#include "Registrations.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

namespace pinlarksim {
namespace listener {
namespace {

std::atomic<bool> listening{false};  // written under the board lock
uint32_t nextSeq = 0;                // the listener's own, once it runs
std::atomic<long> lostCount{0};
thread_local bool onListener = false;

void reportLost(long n) {
    lostCount.fetch_add(n, std::memory_order_relaxed);
    std::fprintf(stderr, "pinlarksim: process %ld fell behind the board's edge log: %ld edges lost\n",
                 static_cast<long>(getpid()), n);
}

void* listen(void* arg) {
    onListener = true;
    Board& b = *static_cast<Board*>(arg);
    constexpr int kBatch = 64;
    edges::Edge batch[kBatch];
    GPIO_Irq_Type types[kBatch];
    // Ends when the process gives the board file up for a private board.
    while (&board() == &b) {
        long lost = 0;
        const int n = edges::collect(b.edges, nextSeq, static_cast<int32_t>(getpid()), kPinCount, batch,
                                     kBatch, lost);
        if (lost > 0) reportLost(lost);
        if (n == 0) {
            edges::sleep(b.edges, nextSeq);
            continue;
        }
        {
            IrqLock lock(irqMutex());
            for (int i = 0; i < n; ++i) {
                const IrqState& r = irqStates()[batch[i].pin];
                const GPIO_Irq_Type seen = batch[i].level == 1 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING;
                const bool wanted = r.enabled && r.handler != nullptr && irqMatches(r.type, seen);
                types[i] = wanted ? seen : GPIO_IRQ_NONE;
            }
        }
        // Outside the lock, as driveInput() does: a full queue waits for
        // the interrupt thread, which needs the lock.
        for (int i = 0; i < n; ++i) {
            if (types[i] != GPIO_IRQ_NONE) interrupts::fromListener(batch[i].pin, types[i]);
        }
    }
    return nullptr;
}

}  // namespace

void startLocked(Board& b) {
    if (!isShared(b) || listening.load(std::memory_order_relaxed)) return;
    nextSeq = b.edges.count.load(std::memory_order_relaxed);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, listen, &b) != 0) return;
    pthread_detach(thread);
    listening.store(true, std::memory_order_relaxed);
}

long lost() { return lostCount.load(std::memory_order_relaxed); }

void clearLost() { lostCount.store(0, std::memory_order_relaxed); }

void childAfterFork() { listening.store(onListener, std::memory_order_relaxed); }

}  // namespace listener
}  // namespace pinlarksim
