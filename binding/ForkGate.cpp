// The passes and the fork meet as in Dekker's algorithm: a pass stores its
// slot, then reads `forking`; a fork stores `forking`, then reads every
// slot. One of the two sees the other's store, provided each side orders
// its store before its load. The pass, on the interrupt path, orders them
// only against the compiler; the fork's membarrier(2) puts a full barrier
// into every running thread, which makes up for it. Where the kernel
// refuses membarrier, both sides use a full fence.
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

#include <climits>

namespace pinlark::binding::forkgate {
namespace {

std::atomic<unsigned> forking{0};  // 1 while a fork is in progress; a futex word
static_assert(sizeof(forking) == sizeof(int) && std::atomic<unsigned>::is_always_lock_free,
              "the futex works on the word itself");
std::atomic<unsigned> shared{0};  // passes of threads without a slot
std::atomic<bool> asymmetric{false};  // membarrier is ours to use
std::atomic<bool> registered{false};  // and the kernel agreed
std::atomic<int> limitMs{2000};  // an int: no 64-bit atomics on a 32-bit board
long long forkDeadline = 0;  // under forkMutex

// Forks one at a time, whatever the C library does.
pthread_mutex_t forkMutex = PTHREAD_MUTEX_INITIALIZER;

// The commands' values, fixed by the kernel's ABI since 4.14: a board
// toolchain's headers may predate them.
constexpr int kPrivateExpedited = 1 << 3;
constexpr int kRegisterPrivateExpedited = 1 << 4;

bool registerBarrier() {
#ifdef SYS_membarrier
    return syscall(SYS_membarrier, kRegisterPrivateExpedited, 0, 0) == 0;
#else
    return false;
#endif
}

// The pass side: free unless membarrier is missing.
inline void lightBarrier() {
    if (asymmetric.load(std::memory_order_relaxed)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

void heavyBarrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
#ifdef SYS_membarrier
    if (asymmetric.load(std::memory_order_relaxed)) {
        syscall(SYS_membarrier, kPrivateExpedited, 0, 0);
    }
#endif
}

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long limitFromNow() { return nowNs() + limitMs.load(std::memory_order_relaxed) * 1'000'000LL; }

// Until no fork is in progress, or the deadline; false once it has passed.
bool waitForFork(long long deadline) {
    for (;;) {
        if (forking.load(std::memory_order_acquire) == 0) return true;
        const long long left = deadline - nowNs();
        if (left <= 0) return false;
        timespec ts{static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
        syscall(SYS_futex, reinterpret_cast<int*>(&forking), FUTEX_WAIT_PRIVATE, 1, &ts, nullptr, 0);
    }
}

// Adds n passes to the slot, having met a fork: steps back out of its way
// until it is done (or the limit has passed).
void admitAfterFork(Slot& slot, unsigned before, unsigned n) {
    const long long deadline = limitFromNow();
    do {
        slot.passes.store(before, std::memory_order_release);
        if (!waitForFork(deadline)) {
            slot.passes.store(before + n, std::memory_order_relaxed);
            return;
        }
        slot.passes.store(before + n, std::memory_order_relaxed);
        lightBarrier();
    } while (forking.load(std::memory_order_relaxed) != 0);
}

inline void admit(Slot& slot, unsigned n) {
    const unsigned before = slot.passes.load(std::memory_order_relaxed);
    slot.passes.store(before + n, std::memory_order_relaxed);
    lightBarrier();
    if (forking.load(std::memory_order_relaxed) != 0) admitAfterFork(slot, before, n);
}

}  // namespace

void install() {
    registered.store(registerBarrier(), std::memory_order_relaxed);
    asymmetric.store(registered.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void setFencesOnly(bool fencesOnly) {
    asymmetric.store(!fencesOnly && registered.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void enter(Slot& slot) { admit(slot, 1); }

// Release: the JVM calls of the pass come before it, for the fork that
// reads it.
void leave(Slot& slot) {
    slot.passes.store(slot.passes.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void enterShared() {
    const long long deadline = limitFromNow();
    while (shared.fetch_add(1, std::memory_order_seq_cst), forking.load(std::memory_order_seq_cst) != 0) {
        shared.fetch_sub(1, std::memory_order_release);
        if (!waitForFork(deadline)) {
            shared.fetch_add(1, std::memory_order_seq_cst);
            return;
        }
    }
}

void leaveShared() { shared.fetch_sub(1, std::memory_order_release); }

void beforeFork(Slot* own) {
    if (own != nullptr) {
        own->steppedOut = own->passes.load(std::memory_order_relaxed);
        own->passes.store(0, std::memory_order_release);  // out of the JVM while it forks
    }
    pthread_mutex_lock(&forkMutex);
    forking.store(1, std::memory_order_seq_cst);
    heavyBarrier();
    forkDeadline = limitFromNow();
}

bool busy(const Slot& slot) { return slot.passes.load(std::memory_order_acquire) != 0; }
bool sharedBusy() { return shared.load(std::memory_order_acquire) != 0; }
bool pastLimit() { return nowNs() >= forkDeadline; }

// A pass ends with a plain store and wakes no one: the fork looks again.
void pause() {
    timespec ts{0, 100'000};
    nanosleep(&ts, nullptr);
}

void afterForkInParent(Slot* own) {
    forking.store(0, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<int*>(&forking), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    pthread_mutex_unlock(&forkMutex);
    if (own != nullptr && own->steppedOut != 0) {
        const unsigned n = own->steppedOut;
        own->steppedOut = 0;
        admit(*own, n);  // back into the JVM, unless another fork has begun
    }
}

// The passes of the other threads went with them. The child is a process
// of its own for membarrier, so it registers again.
void afterForkInChild(Slot* own) {
    shared.store(0, std::memory_order_relaxed);
    forking.store(0, std::memory_order_relaxed);
    if (registered.load(std::memory_order_relaxed) && !registerBarrier()) {
        registered.store(false, std::memory_order_relaxed);
        asymmetric.store(false, std::memory_order_relaxed);
    }
    if (own != nullptr) {
        own->passes.store(own->steppedOut, std::memory_order_relaxed);
        own->steppedOut = 0;
    }
    pthread_mutex_unlock(&forkMutex);
}

void setWaitLimit(std::chrono::milliseconds limit) {
    limitMs.store(static_cast<int>(limit.count()), std::memory_order_relaxed);
}

}  // namespace pinlark::binding::forkgate
