// Keeps a fork from catching one of our own threads inside the JVM. A
// thread the JVM did not start (the GPIO library's interrupt thread) passes
// the gate around every stretch of JVM calls it makes; a fork waits until
// no pass is under way, and a pass that begins while a fork is in progress
// waits until the fork is done. The child then finds none of the JVM's
// locks held by a thread of ours.
//
// A pass costs two atomic read-modify-writes and no lock; only a fork, and
// a pass that meets one, ever waits. Both waits are bounded (see
// setWaitLimit): a handler that never returns delays each fork by the limit
// instead of blocking it for good.
#ifndef PINLARK_BINDING_FORKGATE_H
#define PINLARK_BINDING_FORKGATE_H

#include <chrono>

namespace pinlark::binding::forkgate {

// Around JVM calls of a thread the JVM did not start. Passes nest.
void enter();
void leave();

// The fork handlers. `own` is the number of passes the forking thread is
// inside (a fork from a handler): they are not waited for, since that
// thread is in our native code, not in the JVM, while it forks.
void beforeFork(unsigned own);
void afterForkInParent(unsigned own);
void afterForkInChild(unsigned own);

// How long a fork waits for passes to end, and a pass for a fork to end,
// before going on regardless. 2 s unless changed (tests change it).
void setWaitLimit(std::chrono::milliseconds limit);

}  // namespace pinlark::binding::forkgate

#endif
