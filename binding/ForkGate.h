// Keeps a fork from catching one of our own threads inside the JVM. A
// thread the JVM did not start (the GPIO library's interrupt thread) passes
// the gate around every stretch of JVM calls it makes; a fork waits until
// no pass is under way, and a pass that begins while a fork is in progress
// waits until the fork is done. The child then finds none of the JVM's
// locks held by a thread of ours.
//
// A pass costs two plain stores to the thread's own slot and one load of a
// flag that only a fork sets: the fork pays for the ordering instead, with
// a membarrier(2) that makes every thread of the process execute a full
// memory barrier. Only a fork, and a pass that meets one, ever waits. Both
// waits are bounded (see setWaitLimit): a handler that never returns
// delays each fork by the limit instead of blocking it for good.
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

// Around JVM calls: a thread on its own slot. Passes nest.
void enter(Slot& slot);
void leave(Slot& slot);
// For a thread without a slot of its own (thread exit, out of memory):
// two read-modify-writes on a shared count.
void enterShared();
void leaveShared();

// The fork side, from the fork handlers: beforeFork counts the forking
// thread's own passes out (a fork from a handler is in our native code,
// not in the JVM) and makes every later pass wait; then the caller checks
// the slots, calling pause() between checks, until none is busy or
// pastLimit(). After the fork, the passes of the forking thread count again.
void beforeFork(Slot* own);
bool busy(const Slot& slot);
bool sharedBusy();
bool pastLimit();
void pause();
void afterForkInParent(Slot* own);
void afterForkInChild(Slot* own);

// Tests: the full fences of a kernel without membarrier, or back (only
// where membarrier registered). Only while no pass and no fork is under way.
void setFencesOnly(bool fencesOnly);

// How long a fork waits for passes to end, and a pass for a fork to end,
// before going on regardless. 2 s unless changed (tests change it).
void setWaitLimit(std::chrono::milliseconds limit);

}  // namespace pinlark::binding::forkgate

#endif
