// Each slot is written seqlock-style: its sequence number first, then the
// fields, so a reader that copied a slot while it was rewritten sees the
// number change and counts the edge as lost instead of using torn fields.
#include "EdgeLog.h"

#include "IrqDispatch.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace pinlarksim {
namespace edges {
namespace {

std::atomic<bool> listening{false};  // written under the board lock
uint32_t nextSeq = 0;                // the listener's own, once it runs
std::atomic<long> lostCount{0};

struct Edge {
    int pin;
    int level;
};

long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    // Not FUTEX_PRIVATE: the word is in memory other processes map.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

bool matches(GPIO_Irq_Type configured, GPIO_Irq_Type edge) {
    return configured == edge || configured == GPIO_IRQ_BOTH;
}

void reportLost(long n) {
    lostCount.fetch_add(n, std::memory_order_relaxed);
    std::fprintf(stderr, "pinlarksim: process %ld fell behind the board's edge log: %ld edges lost\n",
                 static_cast<long>(getpid()), n);
}

// Copies the edges published after nextSeq that another process made, up to
// `max`; advances nextSeq past everything it looked at.
int collect(Board& b, Edge* out, int max) {
    const int32_t self = static_cast<int32_t>(getpid());
    int n = 0;
    while (n < max) {
        const uint32_t count = b.edgeCount.load(std::memory_order_acquire);
        if (count == nextSeq) break;
        if (count - nextSeq > kEdgeSlots) {
            reportLost(static_cast<long>(count - nextSeq - kEdgeSlots));
            nextSeq = count - kEdgeSlots;
        }
        EdgeSlot& s = b.edges[nextSeq % kEdgeSlots];
        const uint32_t before = s.seq.load(std::memory_order_acquire);
        const Edge e{s.pin.load(std::memory_order_relaxed), s.level.load(std::memory_order_relaxed)};
        const int32_t origin = s.origin.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t after = s.seq.load(std::memory_order_relaxed);
        if (before != nextSeq || after != nextSeq) {
            reportLost(1);  // rewritten under us: the writers lapped this reader
        } else if (origin != self && validPin(e.pin)) {
            out[n++] = e;
        }
        ++nextSeq;
    }
    return n;
}

void* listen(void*) {
    Board& b = board();
    constexpr int kBatch = 64;
    Edge batch[kBatch];
    GPIO_Irq_Type types[kBatch];
    for (;;) {
        const int n = collect(b, batch, kBatch);
        if (n == 0) {
            b.edgeWaiters.fetch_add(1, std::memory_order_seq_cst);
            if (b.edgeCount.load(std::memory_order_seq_cst) == nextSeq) {
                futex(&b.edgeCount, FUTEX_WAIT, nextSeq);
            }
            b.edgeWaiters.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        {
            IrqLock lock(irqMutex());
            for (int i = 0; i < n; ++i) {
                const IrqState& r = irqStates()[batch[i].pin];
                const GPIO_Irq_Type seen = batch[i].level == 1 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING;
                const bool wanted = r.enabled && r.handler != nullptr && matches(r.type, seen);
                types[i] = wanted ? seen : GPIO_IRQ_NONE;
            }
        }
        // Outside the lock, as driveInput() does: a full queue waits for
        // the interrupt thread, which needs the lock.
        for (int i = 0; i < n; ++i) {
            if (types[i] != GPIO_IRQ_NONE) irq::deliverOrEnqueue(batch[i].pin, types[i]);
        }
    }
    return nullptr;
}

}  // namespace

void publishLocked(Board& b, int pin, int level) {
    if (!boardShared()) return;
    const uint32_t seq = b.edgeCount.load(std::memory_order_relaxed);
    EdgeSlot& s = b.edges[seq % kEdgeSlots];
    s.seq.store(seq, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.pin.store(pin, std::memory_order_relaxed);
    s.level.store(level, std::memory_order_relaxed);
    s.origin.store(static_cast<int32_t>(getpid()), std::memory_order_relaxed);
    b.edgeCount.store(seq + 1, std::memory_order_release);
}

void wake(Board& b) {
    if (!boardShared()) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (b.edgeWaiters.load(std::memory_order_seq_cst) != 0) futex(&b.edgeCount, FUTEX_WAKE, INT_MAX);
}

void listenLocked(Board& b) {
    if (!boardShared() || listening.load(std::memory_order_relaxed)) return;
    nextSeq = b.edgeCount.load(std::memory_order_relaxed);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, listen, nullptr) != 0) return;
    pthread_detach(thread);
    listening.store(true, std::memory_order_relaxed);
}

long lost() { return lostCount.load(std::memory_order_relaxed); }

void clearLost() { lostCount.store(0, std::memory_order_relaxed); }

void forgetListenerInChild() { listening.store(false, std::memory_order_relaxed); }

}  // namespace edges
}  // namespace pinlarksim
