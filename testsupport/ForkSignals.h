// fork() for test programs whose child must end with the JVM that forked it.
#ifndef PINLARK_TESTSUPPORT_FORKSIGNALS_H
#define PINLARK_TESTSUPPORT_FORKSIGNALS_H

#include <sys/types.h>

namespace pinlark::testsupport {

// fork() whose child has the default action back, and the signal
// unblocked, for each signal that ends a JVM: SIGTERM always (a stop sends
// it), SIGINT (Ctrl-C) and SIGHUP (hang-up) unless the parent ignores them
// (a JVM started under nohup then ignores them in the child too). Every
// other handler and blocked signal is the parent's, in the child as well.
// The parent's handlers and mask are as they were. One of these signals
// sent to the child as soon as this returns in the parent is delivered,
// not lost.
pid_t forkWithDefaultEndSignals();

}  // namespace pinlark::testsupport

#endif
