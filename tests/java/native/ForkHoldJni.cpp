// A fork held up in a fork handler of the test's own, for as long as a test
// needs: the binding's gate has closed for the fork by then (its handler,
// installed later, runs earlier), and the board's locks are not yet taken
// (the board's handler, installed earlier, runs later).
#include "javapinlarktest_ForkHold.h"

#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> held{false};
std::atomic<bool> released{false};

void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
    nanosleep(&ts, nullptr);
}

// Bounded, so that a failing test never leaves a process stuck here.
void prepare() {
    if (!armed.exchange(false)) return;
    held = true;
    for (int i = 0; i < 30'000 && !released; ++i) sleepMs(1);
    held = false;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_javapinlarktest_ForkHold_install(JNIEnv*, jclass) {
    static const bool installed = pthread_atfork(prepare, nullptr, nullptr) == 0;
    return installed ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_javapinlarktest_ForkHold_forkHeld(JNIEnv*, jclass) {
    released = false;
    armed = true;
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    armed = false;
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

JNIEXPORT jboolean JNICALL Java_javapinlarktest_ForkHold_waitHeld(JNIEnv*, jclass, jint timeoutMs) {
    for (jint i = 0; i < timeoutMs && !held; ++i) sleepMs(1);
    return held ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_javapinlarktest_ForkHold_release(JNIEnv*, jclass) { released = true; }

}  // extern "C"
