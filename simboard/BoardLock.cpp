#include "BoardLock.h"

#include <errno.h>
#include <time.h>

#include <cstring>

namespace pinlarksim {
namespace lock {

bool init(pthread_mutex_t* m, bool shared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PINLARKSIM_HAVE_ROBUST_MUTEX
    if (shared) {
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    }
#else
    (void)shared;
#endif
    // Refused where the kernel's robust list is missing (some emulators).
    const int r = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return r == 0;
}

namespace {

int timedLock(pthread_mutex_t* m, clockid_t, const timespec* by) { return pthread_mutex_timedlock(m, by); }

int sleepFor(clockid_t clock, const timespec* length) { return clock_nanosleep(clock, 0, length, nullptr); }

int waitFor(pthread_mutex_t* m, int timeoutMs, const Waits& w) {
    // Uncontended, as nearly always, no clock is read. (ThreadSanitizer
    // also follows a take-over only through trylock and lock.)
    const int r = w.tryLock(m);
    if (r != EBUSY) return r;
    // The C library measures the limit on the wall clock; a clock set
    // forward meanwhile only ends the wait sooner.
    timespec until{};
    w.now(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return w.lockBy(m, CLOCK_REALTIME, &until);
}

}  // namespace

const Waits& libraryWaits() {
    static const Waits waits{clock_gettime, pthread_mutex_trylock, timedLock, sleepFor};
    return waits;
}

int acquire(pthread_mutex_t* m, int timeoutMs, const Waits& waits) {
    const int r = waitFor(m, timeoutMs, waits);
    if (r == 0) return 0;
#ifdef PINLARKSIM_HAVE_ROBUST_MUTEX
    if (r == EOWNERDEAD) {
        const int c = pthread_mutex_consistent(m);
        if (c == 0) return 0;
        pthread_mutex_unlock(m);
        return c;
    }
#endif
    return r;
}

void release(pthread_mutex_t* m) { pthread_mutex_unlock(m); }

std::string describe(int error, int timeoutMs) {
    if (error == ETIMEDOUT) {
        const std::string limit = timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                                        : std::to_string(timeoutMs) + " ms";
        return "its lock was not released within " + limit + " (a holder stopped or gone without the kernel's robust list, or the lock word is corrupt)";
    }
    return std::string("its lock cannot be made consistent (") + std::strerror(error) + ")";
}

}  // namespace lock
}  // namespace pinlarksim
