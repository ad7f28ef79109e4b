// The board lock's bound against clocks that step while it waits. The wait
// runs on a made-up time line (lock::Waits): the monotonic clock moves only
// as the wait sleeps or waits, the wall clock is that plus an offset that
// steps by an hour at a chosen moment, as NTP steps a board without a
// battery-backed clock after boot. Nothing sleeps for real.
#include "BoardLock.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <cstdint>
#include <string>

namespace {

using namespace pinlarksim;

constexpr int64_t kMs = 1000000;
constexpr int64_t kHour = 3600 * 1000 * kMs;
constexpr int64_t kNever = -1;

// The time line of one wait: the holder releases at releaseAt (or never).
struct Timeline {
    int64_t monotonic = 0;
    int64_t wallOffset = 1700000000LL * 1000 * kMs;
    int64_t stepAt = kNever;
    int64_t step = 0;
    int64_t releaseAt = kNever;

    int64_t read(clockid_t clock) const { return clock == CLOCK_REALTIME ? monotonic + wallOffset : monotonic; }
    void advance(int64_t ns) {
        const int64_t before = monotonic;
        monotonic += ns;
        if (stepAt != kNever && before < stepAt && monotonic >= stepAt) wallOffset += step;
    }
    bool released() const { return releaseAt != kNever && monotonic >= releaseAt; }
};
Timeline line;

int64_t ns(const timespec& t) { return t.tv_sec * 1000 * kMs + t.tv_nsec; }

int now(clockid_t clock, timespec* at) {
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
    const int64_t t = line.read(clock);
    at->tv_sec = static_cast<time_t>(t / (1000 * kMs));
    at->tv_nsec = static_cast<long>(t % (1000 * kMs));
    return 0;
}

int tryLock(pthread_mutex_t*) { return line.released() ? 0 : EBUSY; }

// As the C library's clocked lock does: sleeps until the lock is free or
// the clock named reaches `by`, measured in the kernel's ticks.
int lockBy(pthread_mutex_t* m, clockid_t clock, const timespec* by) {
    for (;;) {
        if (tryLock(m) == 0) return 0;
        if (line.read(clock) >= ns(*by)) return ETIMEDOUT;
        line.advance(kMs / 10);
    }
}

int pause(clockid_t clock, const timespec* length) {
    if (clock != CLOCK_MONOTONIC) return EINVAL;  // a sleep on the wall clock steps with it
    line.advance(ns(*length));
    return 0;
}

const lock::Waits clocked{now, tryLock, lockBy, pause};
const lock::Waits sliced{now, tryLock, nullptr, pause};  // a C library without a clocked lock

TEST(BoardLockBound, HoldsWhateverTheWallClockDoesMeanwhile) {
    struct Case {
        const char* name;
        int64_t step;       // of the wall clock, 100 ms into the wait
        int64_t releaseAt;  // by the holder
        int expected;
        int64_t endsAt;     // on the monotonic clock
    };
    const Case cases[] = {
        {"released", 0, 1000 * kMs, 0, 1000 * kMs},
        {"never released", 0, kNever, ETIMEDOUT, 5000 * kMs},
        {"released, wall clock an hour forward", kHour, 1000 * kMs, 0, 1000 * kMs},
        {"never released, wall clock an hour forward", kHour, kNever, ETIMEDOUT, 5000 * kMs},
        {"released, wall clock an hour back", -kHour, 1000 * kMs, 0, 1000 * kMs},
        {"never released, wall clock an hour back", -kHour, kNever, ETIMEDOUT, 5000 * kMs},
    };
    for (const lock::Waits* waits : {&clocked, &sliced}) {
        const std::string how = waits == &clocked ? "clocked lock" : "slices";
        for (const Case& c : cases) {
            line = Timeline{};
            line.stepAt = 100 * kMs;
            line.step = c.step;
            line.releaseAt = c.releaseAt;
            pthread_mutex_t unused = PTHREAD_MUTEX_INITIALIZER;
            const int r = lock::acquire(&unused, 5000, *waits);
            EXPECT_EQ(c.expected, r) << how << ", " << c.name << ": ended at " << line.monotonic / kMs << " ms";
            // Within the 1 ms a slice may last past its mark.
            EXPECT_GE(line.monotonic, c.endsAt) << how << ", " << c.name;
            EXPECT_LE(line.monotonic, c.endsAt + kMs) << how << ", " << c.name << ": ended at "
                                                      << line.monotonic / kMs << " ms";
        }
    }
}

}  // namespace
