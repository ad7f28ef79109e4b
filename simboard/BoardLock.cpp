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

#if defined(PINLARKSIM_HAVE_CLOCKED_LOCK) && !defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime (GCC 12) does not follow this one: slices there.
int clockedLock(pthread_mutex_t* m, clockid_t clock, const timespec* by) { return pthread_mutex_clocklock(m, clock, by); }
constexpr auto kLockBy = clockedLock;
#else
constexpr int (*kLockBy)(pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
#endif

int sleepFor(clockid_t clock, const timespec* length) { return clock_nanosleep(clock, 0, length, nullptr); }

constexpr long kSecond = 1000000000L;
// Slices where there is no clocked lock: the first short, for a holder
// about to release, the longest 1 ms, a board call's few microseconds
// many times over.
constexpr long kFirstSlice = 20000L;
constexpr long kLongestSlice = 1000000L;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * kSecond + t.tv_nsec; }

timespec at(long long ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / kSecond);
    t.tv_nsec = static_cast<long>(ns % kSecond);
    return t;
}

// The bound runs on the monotonic clock only: a wall clock stepped by NTP
// meanwhile neither ends the wait early (giving the file up under a
// holder that is about to release) nor stretches it.
int waitFor(pthread_mutex_t* m, int timeoutMs, const Waits& w) {
    // Uncontended, as nearly always, no clock is read. (ThreadSanitizer
    // also follows a take-over only through trylock and lock.)
    int r = w.tryLock(m);
    if (r != EBUSY) return r;
    timespec start{};
    w.now(CLOCK_MONOTONIC, &start);
    const long long deadline = nanoseconds(start) + static_cast<long long>(timeoutMs) * 1000000LL;
    if (w.lockBy != nullptr) {
        const timespec by = at(deadline);
        return w.lockBy(m, CLOCK_MONOTONIC, &by);
    }
    // No clocked lock (uClibc-ng): its timed lock waits by the wall clock
    // however short the slice, so the slices are sleeps on the monotonic
    // clock between tries.
    long slice = kFirstSlice;
    for (;;) {
        timespec now{};
        w.now(CLOCK_MONOTONIC, &now);
        const long long left = deadline - nanoseconds(now);
        if (left <= 0) return ETIMEDOUT;
        const timespec length = at(left < slice ? left : slice);
        w.pause(CLOCK_MONOTONIC, &length);
        r = w.tryLock(m);
        if (r != EBUSY) return r;
        slice = slice * 2 < kLongestSlice ? slice * 2 : kLongestSlice;
    }
}

}  // namespace

const Waits& libraryWaits() {
    static const Waits waits{clock_gettime, pthread_mutex_trylock, kLockBy, sleepFor};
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
