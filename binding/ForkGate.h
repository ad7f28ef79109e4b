// Keeps a fork from catching one of our own threads inside the JVM. A
// thread the JVM did not start (the GPIO library's interrupt thread) passes
// the gate around every stretch of JVM calls it makes; a fork waits until
// no pass is under way, and a pass that begins while a fork is in progress
// waits until the fork is done. The child then finds none of the JVM's
// locks held by a thread of ours.
//
// What holds, whatever the clocks do:
// - No pass enters while a fork is in progress: from the moment a fork
//   closes the gate until it is done, every pass that begins waits and is
//   then let in after the fork, or refused; never let in before.
// - Only the fork gives up while the two wait for each other. It waits for
//   the passes under way for at most its limit (see setWaitLimits); past
//   it, it goes on with them still inside (the child may then find a JVM
//   lock held by such a thread, as before there was a gate), and new passes
//   still wait.
// - A pass's own limit starts only once the fork has stopped waiting for
//   passes, so the two limits never run at once. A pass that then waits
//   out its own limit too, for a fork held up by something else, is
//   refused: its interrupt is not forwarded. That is the fork waiting for
//   the very thread that waits for it (a library that calls handlers under
//   a lock its own fork handler takes): refused, the thread returns to the
//   library, which lets go of the lock, and the fork goes on.
// - A pass at a thread's end, and a thread's way back into the JVM after a
//   fork of its own, are never refused (no lock of the library is held
//   then): they wait for the fork to end.
//
// A pass costs two plain stores to the thread's own slot and two loads
// from a cache line that only forks write, inline: the fork pays for the
// ordering instead, with a membarrier(2) that makes every thread of the
// process execute a full memory barrier. Only a fork, and a pass that
// meets one, ever waits; every bound runs on CLOCK_MONOTONIC.
#ifndef PINLARK_BINDING_FORKGATE_H
#define PINLARK_BINDING_FORKGATE_H

#include <atomic>
#include <chrono>

namespace pinlark::binding::forkgate {

// One thread's passes under way; written only by that thread, read by a
// fork. Where the fork finds the slots is the caller's (every slot it does
// not check must be empty).
struct Slot {
    std::atomic<unsigned> passes{0};
    unsigned steppedOut = 0;  // passes counted out while this thread forks
};

// Once, before the first pass and before the fork handlers are installed.
void install();

// Around JVM calls: a thread on its own slot. Passes nest. False, with
// nothing to leave, when the pass is refused (see above).
inline bool enter(Slot& slot);
inline void leave(Slot& slot);
// The same at a thread's end: waits as long as a fork takes.
void enterAtExit(Slot& slot);
// For a thread without a slot of its own (thread exit, out of memory):
// two read-modify-writes on a shared count.
bool enterShared();
void enterSharedAtExit();
void leaveShared();

// The fork side, from the first fork handler: counts the forking thread's
// own passes out (a fork from a handler is in our native code, not in the
// JVM), closes the gate to new passes and waits until passUnderWay(own) is
// false, or its limit has passed. The caller's passUnderWay looks at every
// slot but own, and at sharedBusy(). The gate stays closed until one of
// the handlers after the fork, which count the forking thread's passes in
// again.
void beforeFork(Slot* own, bool (*passUnderWay)(const Slot* own));
bool busy(const Slot& slot);
bool sharedBusy();
void afterForkInParent(Slot* own);
void afterForkInChild(Slot* own);

// Tests: the full fences of a kernel without membarrier, or back (only
// where membarrier registered). Only while no pass and no fork is under way.
void setFencesOnly(bool fencesOnly);

// How long a fork waits for the passes under way, and how long a pass
// waits for a fork that has stopped waiting for passes. 2 s each unless
// changed (tests change them).
void setWaitLimits(std::chrono::milliseconds fork, std::chrono::milliseconds pass);

// Tests: whether a fork holds the gate closed.
bool forkUnderWay();

// Passes refused in this process (a fork held them up past both limits):
// interrupts that were not forwarded. Only a refusal writes it, so a pass
// costs nothing more for it. A forked child starts again from 0.
unsigned refusedPasses();

// The pass's fast path, inline: a call each way would cost as much as the
// pass itself.
namespace detail {

// The state's low bits: no fork, a fork waiting for passes, a fork going
// on past that; the rest counts forks, so that a pass tells one fork's
// going on from the next's.
constexpr unsigned kOpen = 0, kDraining = 1, kGoingOn = 2, kPhase = 3;

// Read on every pass, written only by forks (and once by install): a cache
// line of its own, so that no write elsewhere takes it from the passing
// thread's cache.
struct alignas(64) Hot {
    std::atomic<unsigned> state{kOpen};  // a futex word
    std::atomic<bool> asymmetric{false};  // membarrier is ours to use
};
extern Hot hot;

bool admitAfterFork(Slot& slot, unsigned before, unsigned n, bool mayRefuse);

// The pass side's barrier between its store and its load: only against
// the compiler while the fork's membarrier stands in for it.
inline void lightBarrier() {
    if (hot.asymmetric.load(std::memory_order_relaxed)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

}  // namespace detail

inline bool enter(Slot& slot) {
    const unsigned before = slot.passes.load(std::memory_order_relaxed);
    slot.passes.store(before + 1, std::memory_order_relaxed);
    detail::lightBarrier();
    if (__builtin_expect((detail::hot.state.load(std::memory_order_relaxed) & detail::kPhase) == detail::kOpen, 1)) {
        return true;
    }
    return detail::admitAfterFork(slot, before, 1, true);
}

// Release: the JVM calls of the pass come before it, for the fork that
// reads it.
inline void leave(Slot& slot) {
    slot.passes.store(slot.passes.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

}  // namespace pinlark::binding::forkgate

#endif
