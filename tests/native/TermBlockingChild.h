// A child for tests that must see whether a signal was sent to a process.
#ifndef PINLARK_TESTS_TERMBLOCKINGCHILD_H
#define PINLARK_TESTS_TERMBLOCKINGCHILD_H

#include <signal.h>
#include <unistd.h>

#include "ForkSignals.h"

namespace pinlark::testsupport {

// A process that blocks SIGTERM and waits, so that a signal sent to it
// shows as pending the moment kill() returns. -1 when it could not start.
inline pid_t forkTermBlocking() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = forkWithDefaultEndSignals();
    if (pid == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        const char byte = 'R';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char byte;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    return started ? pid : -1;
}

}  // namespace pinlark::testsupport

#endif
