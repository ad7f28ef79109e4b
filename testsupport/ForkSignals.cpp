#include "ForkSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace pinlark::testsupport {
namespace {

// A HotSpot JVM catches these with a handler that only wakes its signal
// dispatcher thread, which a forked child does not have: in the child the
// signal would be taken and lost, and Ctrl-C, a hang-up or a stop would
// end the JVM and leave the child running. SIGQUIT is left as it is: the
// JVM prints its threads on it and goes on, so the child need not end
// either (and its default action would dump a core of the whole heap).
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndSignals) sigaddset(&set, signal);
    return set;
}

// In the child of a process with threads: async-signal-safe calls only.
void restoreEndSignals(sigset_t mask) {
    for (const int signal : kEndSignals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0) continue;
        // Ignored as the parent ignores it: its mask stays the parent's.
        if (signal != SIGTERM && current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        // The child is this one thread: what it blocks, the process never
        // takes, whichever threads of the JVM would have.
        sigdelset(&mask, signal);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

// The parent may signal the child as soon as fork returns, before the
// child has run at all; the signals stay blocked across the fork, so such
// a signal waits in the child until its default action is back.
pid_t forkWithDefaultEndSignals() {
    const sigset_t held = endSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        restoreEndSignals(previous);
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

}  // namespace pinlark::testsupport
