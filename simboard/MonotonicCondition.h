// A condition variable whose timed wait runs on the monotonic clock. The
// C++ library's std::condition_variable measures a wait_for on the wall
// clock wherever the C library has no pthread_cond_clockwait (uClibc-ng):
// a clock stepped back meanwhile stretches the wait by the step. Waits
// with the same std::mutex as the standard one.
#ifndef PINLARKSIM_MONOTONIC_CONDITION_H
#define PINLARKSIM_MONOTONIC_CONDITION_H

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pinlarksim {

class MonotonicCondition {
public:
    using SetClock = int (*)(pthread_condattr_t*, clockid_t);

    // setClock: the C library's, or a test's stand-in that refuses.
    explicit MonotonicCondition(SetClock setClock = pthread_condattr_setclock) {
        pthread_condattr_t attr;
        check(pthread_condattr_init(&attr), "pthread_condattr_init");
        // Refused where the C library or the kernel has no monotonic clock
        // for conditions (uClibc-ng asks the kernel's old clock_getres).
        // Then a timed wait sleeps on the monotonic clock instead.
        monotonic_ = setClock(&attr, CLOCK_MONOTONIC) == 0;
        const int made = pthread_cond_init(&cond_, monotonic_ ? &attr : nullptr);
        pthread_condattr_destroy(&attr);
        check(made, "pthread_cond_init");
    }
    ~MonotonicCondition() { pthread_cond_destroy(&cond_); }
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    // False when timed waits poll instead (see above).
    bool onMonotonicClock() const { return monotonic_; }

    void notify_all() { pthread_cond_broadcast(&cond_); }
    void wait(std::unique_lock<std::mutex>& lock) { pthread_cond_wait(&cond_, lock.mutex()->native_handle()); }
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& lock, Done done) {
        while (!done()) wait(lock);
    }
    // done() at the end: true unless the time ran out first.
    template <typename Done>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit, Done done) {
        timespec by{};
        clock_gettime(CLOCK_MONOTONIC, &by);
        const long long ns = static_cast<long long>(by.tv_nsec) + limit.count() % 1000 * 1000000LL;
        by.tv_sec += static_cast<time_t>(limit.count() / 1000 + ns / 1000000000LL);
        by.tv_nsec = static_cast<long>(ns % 1000000000LL);
        while (!done()) {
            if (monotonic_) {
                if (pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &by) == ETIMEDOUT) return done();
                continue;
            }
            // This condition's clock is the wall clock, which a step would
            // move under the wait: sleep on the monotonic one, looking
            // every millisecond, with the lock released.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > by.tv_sec || (now.tv_sec == by.tv_sec && now.tv_nsec >= by.tv_nsec)) return done();
            const timespec slice{0, 1000000};
            lock.unlock();
            clock_nanosleep(CLOCK_MONOTONIC, 0, &slice, nullptr);
            lock.lock();
        }
        return true;
    }

private:
    // Without its condition the board cannot deliver: say which call failed.
    static void check(int error, const char* call) {
        if (error == 0) return;
        std::fprintf(stderr, "pinlarksim: %s failed: %s\n", call, std::strerror(error));
        std::abort();
    }

    pthread_cond_t cond_;
    bool monotonic_ = false;
};

}  // namespace pinlarksim

#endif
