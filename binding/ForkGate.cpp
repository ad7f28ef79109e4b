// One word holds the gate: the number of passes under way, and a flag set
// while a fork is in progress. Read-modify-writes on one word order every
// pass against every fork without a lock; the futex on that word is only
// slept on while the flag is set, and every change made under the flag
// wakes its sleepers.
//
// The limit: a fork that waited that long for a pass goes on (the child may
// then find a JVM lock held, as it could before), rather than hang the
// parent for good behind a handler that blocks; a pass that waited that long
// for a fork goes in, in case the fork is held up by a lock of the thread
// waiting here (a library that calls handlers under a lock its own fork
// handler takes).
#include "ForkGate.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace pinlark::binding::forkgate {
namespace {

constexpr unsigned kForking = 1u << 31;
std::atomic<unsigned> gate{0};  // kForking | passes under way
static_assert(sizeof(gate) == sizeof(int) && std::atomic<unsigned>::is_always_lock_free,
              "the futex works on the word itself");

std::atomic<long long> limitNs{2'000'000'000LL};

// Forks one at a time, whatever the C library does.
pthread_mutex_t forkMutex = PTHREAD_MUTEX_INITIALIZER;

int* word() { return reinterpret_cast<int*>(&gate); }

void wakeAll() { syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Sleeps while the gate still reads `seen`, up to the deadline; false once
// it has passed.
bool sleepWhile(unsigned seen, long long deadline) {
    const long long left = deadline - nowNs();
    if (left <= 0) return false;
    timespec ts{static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
    syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, static_cast<int>(seen), &ts, nullptr, 0);
    return true;
}

// `n` passes begin. The common case is the one fetch_add.
void begin(unsigned n) {
    if ((gate.fetch_add(n, std::memory_order_acq_rel) & kForking) == 0) return;
    const long long deadline = nowNs() + limitNs.load(std::memory_order_relaxed);
    do {
        // A fork is waiting for the count to drop: step back out of its way.
        gate.fetch_sub(n, std::memory_order_acq_rel);
        wakeAll();
        for (unsigned seen = gate.load(std::memory_order_acquire); seen & kForking;
             seen = gate.load(std::memory_order_acquire)) {
            if (!sleepWhile(seen, deadline)) {
                gate.fetch_add(n, std::memory_order_acq_rel);
                return;
            }
        }
    } while (gate.fetch_add(n, std::memory_order_acq_rel) & kForking);
}

void end(unsigned n) {
    if (gate.fetch_sub(n, std::memory_order_acq_rel) & kForking) wakeAll();
}

}  // namespace

void enter() { begin(1); }
void leave() { end(1); }

void beforeFork(unsigned own) {
    if (own != 0) end(own);  // out of the JVM while it forks
    pthread_mutex_lock(&forkMutex);
    gate.fetch_or(kForking, std::memory_order_acq_rel);
    const long long deadline = nowNs() + limitNs.load(std::memory_order_relaxed);
    for (unsigned seen = gate.load(std::memory_order_acquire); (seen & ~kForking) != 0;
         seen = gate.load(std::memory_order_acquire)) {
        if (!sleepWhile(seen, deadline)) break;
    }
}

void afterForkInParent(unsigned own) {
    gate.fetch_and(~kForking, std::memory_order_acq_rel);
    wakeAll();
    pthread_mutex_unlock(&forkMutex);
    if (own != 0) begin(own);  // back into the JVM, unless another fork has begun
}

// The passes of the other threads went with them.
void afterForkInChild(unsigned own) {
    gate.store(own, std::memory_order_release);
    pthread_mutex_unlock(&forkMutex);
}

void setWaitLimit(std::chrono::milliseconds limit) {
    limitNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(),
                  std::memory_order_relaxed);
}

}  // namespace pinlark::binding::forkgate
