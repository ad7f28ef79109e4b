// The passes and the fork meet as in Dekker's algorithm: a pass stores its
// slot, then reads the state; a fork stores the state, then reads every
// slot. One of the two sees the other's store, provided each side orders
// its store before its load. The pass, on the interrupt path, orders them
// only against the compiler; the fork's membarrier(2) puts a full barrier
// into every running thread, which makes up for it. Where the kernel
// refuses membarrier, both sides use a full fence.
//
// The two limits are never on at once: a fork waits for passes while the
// state says draining, and a pass that meets a draining fork waits without
// a clock of its own, since the fork's bounds that. A pass's clock starts
// when it finds the fork going on; the fork's state word changes for every
// fork, so a pass that sleeps through one fork and wakes in the next
// starts again.
#include "ForkGate.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace pinlark::binding::forkgate {
namespace detail {
Hot hot;
static_assert(sizeof(hot.state) == sizeof(int) && std::atomic<unsigned>::is_always_lock_free,
              "the futex works on the word itself");
}  // namespace detail

namespace {

using detail::hot;
using detail::kDraining;
using detail::kGoingOn;
using detail::kOpen;
using detail::kPhase;

std::atomic<unsigned> shared{0};  // passes of threads without a slot
std::atomic<unsigned> refused{0};  // written only when a pass is refused
std::atomic<bool> registered{false};  // membarrier: the kernel agreed
// Ints of milliseconds: no 64-bit atomics on a 32-bit board.
std::atomic<int> forkLimitMs{2000};
std::atomic<int> passLimitMs{2000};
unsigned forks = 0;  // under forkMutex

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

void heavyBarrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
#ifdef SYS_membarrier
    if (hot.asymmetric.load(std::memory_order_relaxed)) {
        syscall(SYS_membarrier, kPrivateExpedited, 0, 0);
    }
#endif
}

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int* futexWord() { return reinterpret_cast<int*>(&hot.state); }

// A relative timeout, which FUTEX_WAIT measures on CLOCK_MONOTONIC; null
// for none.
void sleepWhile(unsigned state, const timespec* timeout) {
    syscall(SYS_futex, futexWord(), FUTEX_WAIT_PRIVATE, static_cast<int>(state), timeout, nullptr, 0);
}

void wakePasses() { syscall(SYS_futex, futexWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// A pass's limit, for the fork it was started on.
struct PassClock {
    unsigned state = kOpen;  // the going-on state it runs for; kOpen: not started
    long long deadline = 0;
};

// Until the gate is open; false once the pass has waited its limit for a
// fork going on.
bool waitForOpen(PassClock& clock, bool mayRefuse) {
    for (;;) {
        const unsigned state = hot.state.load(std::memory_order_acquire);
        const unsigned phase = state & kPhase;
        if (phase == kOpen) return true;
        if (phase == kDraining || !mayRefuse) {
            sleepWhile(state, nullptr);
            continue;
        }
        if (clock.state != state) {
            clock.state = state;
            clock.deadline = nowNs() + passLimitMs.load(std::memory_order_relaxed) * 1'000'000LL;
        }
        const long long left = clock.deadline - nowNs();
        if (left <= 0) return false;
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000LL),
                               static_cast<long>(left % 1'000'000'000LL)};
        sleepWhile(state, &timeout);
    }
}

bool countShared(bool mayRefuse) {
    PassClock clock;
    while (shared.fetch_add(1, std::memory_order_seq_cst),
           (hot.state.load(std::memory_order_seq_cst) & kPhase) != kOpen) {
        shared.fetch_sub(1, std::memory_order_release);
        if (!waitForOpen(clock, mayRefuse)) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace detail {

// Adds n passes to the slot, having met a fork: steps back out of its way
// until it is done, or the pass is refused.
bool admitAfterFork(Slot& slot, unsigned before, unsigned n, bool mayRefuse) {
    PassClock clock;
    for (;;) {
        slot.passes.store(before, std::memory_order_release);
        if (!waitForOpen(clock, mayRefuse)) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slot.passes.store(before + n, std::memory_order_relaxed);
        lightBarrier();
        if ((hot.state.load(std::memory_order_relaxed) & kPhase) == kOpen) return true;
    }
}

}  // namespace detail

namespace {

bool admit(Slot& slot, unsigned n, bool mayRefuse) {
    const unsigned before = slot.passes.load(std::memory_order_relaxed);
    slot.passes.store(before + n, std::memory_order_relaxed);
    detail::lightBarrier();
    if ((hot.state.load(std::memory_order_relaxed) & kPhase) == kOpen) return true;
    return detail::admitAfterFork(slot, before, n, mayRefuse);
}

}  // namespace

void install() {
    registered.store(registerBarrier(), std::memory_order_relaxed);
    hot.asymmetric.store(registered.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void setFencesOnly(bool fencesOnly) {
    hot.asymmetric.store(!fencesOnly && registered.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void enterAtExit(Slot& slot) { admit(slot, 1, false); }

bool enterShared() { return countShared(true); }
void enterSharedAtExit() { countShared(false); }
void leaveShared() { shared.fetch_sub(1, std::memory_order_release); }

void beforeFork(Slot* own, bool (*passUnderWay)(const Slot* own)) {
    if (own != nullptr) {
        own->steppedOut = own->passes.load(std::memory_order_relaxed);
        own->passes.store(0, std::memory_order_release);  // out of the JVM while it forks
    }
    pthread_mutex_lock(&forkMutex);
    const unsigned closed = ++forks << 2;
    hot.state.store(closed | kDraining, std::memory_order_seq_cst);
    heavyBarrier();
    const long long deadline = nowNs() + forkLimitMs.load(std::memory_order_relaxed) * 1'000'000LL;
    // A pass ends with a plain store and wakes no one: the fork looks again.
    while (passUnderWay(own) && nowNs() < deadline) {
        timespec ts{0, 100'000};
        nanosleep(&ts, nullptr);
    }
    // Waiting passes start their clocks; none is let in.
    hot.state.store(closed | kGoingOn, std::memory_order_release);
    wakePasses();
}

bool busy(const Slot& slot) { return slot.passes.load(std::memory_order_acquire) != 0; }
bool sharedBusy() { return shared.load(std::memory_order_acquire) != 0; }

void afterForkInParent(Slot* own) {
    hot.state.store(kOpen, std::memory_order_release);
    wakePasses();
    pthread_mutex_unlock(&forkMutex);
    if (own != nullptr && own->steppedOut != 0) {
        const unsigned n = own->steppedOut;
        own->steppedOut = 0;
        // Back into the JVM, which it returns to in any case: after a fork
        // that another thread has begun meanwhile, however long it takes.
        admit(*own, n, false);
    }
}

// The passes of the other threads went with them. The child is a process
// of its own for membarrier, so it registers again.
void afterForkInChild(Slot* own) {
    shared.store(0, std::memory_order_relaxed);
    refused.store(0, std::memory_order_relaxed);
    hot.state.store(kOpen, std::memory_order_relaxed);
    if (registered.load(std::memory_order_relaxed) && !registerBarrier()) {
        registered.store(false, std::memory_order_relaxed);
        hot.asymmetric.store(false, std::memory_order_relaxed);
    }
    if (own != nullptr) {
        own->passes.store(own->steppedOut, std::memory_order_relaxed);
        own->steppedOut = 0;
    }
    pthread_mutex_unlock(&forkMutex);
}

void setWaitLimits(std::chrono::milliseconds fork, std::chrono::milliseconds pass) {
    forkLimitMs.store(static_cast<int>(fork.count()), std::memory_order_relaxed);
    passLimitMs.store(static_cast<int>(pass.count()), std::memory_order_relaxed);
}

unsigned refusedPasses() { return refused.load(std::memory_order_relaxed); }

bool forkUnderWay() { return (hot.state.load(std::memory_order_acquire) & kPhase) != kOpen; }

}  // namespace pinlark::binding::forkgate
