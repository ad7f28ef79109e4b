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
#include <mutex>

namespace pinlarksim {

class MonotonicCondition {
public:
    MonotonicCondition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~MonotonicCondition() { pthread_cond_destroy(&cond_); }
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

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
            if (pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &by) == ETIMEDOUT) return done();
        }
        return true;
    }

private:
    pthread_cond_t cond_;
};

}  // namespace pinlarksim

#endif
