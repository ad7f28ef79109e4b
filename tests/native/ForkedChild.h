// Runs a piece of a test in a forked child, as test programs fork a
// process whose other threads may be anywhere at that moment.
#ifndef PINLARK_TESTS_FORKEDCHILD_H
#define PINLARK_TESTS_FORKEDCHILD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace forkedchild {

constexpr int kHung = -1;
constexpr int kForkFailed = -2;

// The wait status of pid, or nullopt when it has not ended within the
// limit (it is killed then) or cannot be waited for: a child that should
// have ended must fail the test, not hang it.
inline std::optional<int> waitStatus(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Its exit status, 128 + the signal that ended it, or kHung.
inline int waitFor(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const std::optional<int> status = waitStatus(pid, limit);
    if (!status) return kHung;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// Forks; the child runs body and exits with what it returns, without
// running anything of the parent's (no atexit handlers, no test teardown).
inline pid_t forkRunning(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = forkRunning(body);
    return pid < 0 ? kForkFailed : waitFor(pid);
}

// Whether the child forked from a process with threads can start a thread
// of its own. Under qemu-user it cannot (qemu aborts in the child, in
// qemu_plugin_vcpu_init_hook); on a kernel it can. The cases that need it
// ask here, so one program runs them wherever it can.
inline bool threadsStartInForkedChild() {
    static const bool answer = [] {
        std::promise<void> end;
        std::thread waiting([done = end.get_future()] { done.wait(); });
        const int status = runInChild([] {
            // An emulator's abort is reported here, not on the test's output.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::thread started([] {});
            started.join();
            return 0;
        });
        end.set_value();
        waiting.join();
        return status == 0;
    }();
    return answer;
}

}  // namespace forkedchild

#endif
