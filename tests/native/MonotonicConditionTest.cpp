// The board's condition with the C library's clock setting, and with one
// that refuses the monotonic clock (as a C library or kernel without it
// does): either way a timed wait lasts its limit when nothing ends it, and
// a notify ends it.
#include "MonotonicCondition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using pinlarksim::MonotonicCondition;

int refuse(pthread_condattr_t*, clockid_t) { return EINVAL; }

struct Clock {
    const char* name;
    MonotonicCondition::SetClock setClock;
};
const Clock clocks[] = {{"the C library's clock setting", pthread_condattr_setclock},
                        {"a clock setting that is refused", refuse}};

TEST(MonotonicCondition, ATimedWaitLastsItsLimitAndANotifyEndsIt) {
    for (const Clock& c : clocks) {
        SCOPED_TRACE(c.name);
        MonotonicCondition cond(c.setClock);
        if (c.setClock == refuse) {
            EXPECT_FALSE(cond.onMonotonicClock());
        }
        std::mutex mutex;
        bool done = false;

        constexpr auto kLimit = std::chrono::milliseconds(150);
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_FALSE(cond.wait_for(lock, kLimit, [&done] { return done; }));
        }
        // Never shorter: a wait that ends early is one measured on the
        // wrong clock.
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, kLimit) << "ended after "
                                  << std::chrono::duration_cast<std::chrono::microseconds>(waited).count() << " µs";

        constexpr auto kLong = std::chrono::seconds(60);
        const auto before = std::chrono::steady_clock::now();
        std::thread notifier([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            cond.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(cond.wait_for(lock, kLong, [&done] { return done; }));
        }
        notifier.join();
        EXPECT_LT(std::chrono::steady_clock::now() - before, kLong) << "the notify did not end the wait";
    }
}

}  // namespace
