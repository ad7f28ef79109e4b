// The edge log's sleep and wake between listeners: one of them held at the
// last moment before its sleep proper (the hook edges::sleep offers), as
// a preempted listener would be, or a publisher of another process killed
// at each point of its wake (the hook edges::wake offers). Whatever
// happens meanwhile, an edge published after a listener looked must end
// its sleep. The listeners sleep without the bound here, so only the wake
// can end their sleep. The log sits in memory the forked publishers
// share; its futex works there as in a board file.
#include "EdgeLog.h"
#include "ForkedChild.h"
#include "KilledPublisher.h"

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pinlarksim;
using namespace killedpublisher;

// Shared with the forked publishers, as a board file's log is.
EdgeLog& sharedLog() {
    static EdgeLog* log = [] {
        void* m = mmap(nullptr, sizeof(EdgeLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        return new (m) EdgeLog;
    }();
    return *log;
}
EdgeLog& edgeLog = sharedLog();

// A point one listener reaches and, when asked to, waits at.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool hold = false;

    static void at(void* self) {
        Gate& g = *static_cast<Gate*>(self);
        std::unique_lock<std::mutex> lock(g.mutex);
        g.reached = true;
        g.changed.notify_all();
        g.changed.wait(lock, [&g] { return !g.hold; });
    }
    void awaitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// An edge of another process, as a board call publishes it.
void publish(int pin) {
    edges::publishLocked(edgeLog, pin, 1, 1);
    edges::wake(edgeLog);
}

// Listener 1 finds nothing new and is held just before its sleep proper.
// Meanwhile an edge is published (its publisher clears the sleeper flag and
// wakes nobody: no one sleeps yet), and listener 2 takes it and sleeps
// again, setting the flag. Listener 1's sleep must still end at once.
TEST(EdgeLogSleep, AListenerHeldBeforeItsSleepStillWakesForTheEdge) {
    edges::clear(edgeLog);
    Gate held;
    held.hold = true;
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::thread first([&] {
        edges::sleep(edgeLog, 0, -1, Gate::at, &held);
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        changed.notify_all();
    });
    held.awaitReached();

    publish(3);
    Gate secondAsleep;
    std::thread second([&secondAsleep] {
        uint32_t next = 0;
        long lost = 0;
        edges::Edge e[4];
        const int n = edges::collect(edgeLog, next, 2, 32, e, 4, lost);
        if (n != 1 || e[0].pin != 3) ADD_FAILURE() << "the second listener took " << n << " edges";
        edges::sleep(edgeLog, next, -1, Gate::at, &secondAsleep);
    });
    secondAsleep.awaitReached();

    held.open();
    bool woke = false;
    {
        // Only a sleep past its edge takes this long: the listener has
        // nothing to wait for but its turn on a core.
        std::unique_lock<std::mutex> lock(mutex);
        woke = changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
    }
    EXPECT_TRUE(woke) << "the held listener sleeps past the edge";
    publish(5);  // ends the second listener's sleep, and a stalled first one
    first.join();
    second.join();
}

// A listener thread that follows the log until it has seen the edge of
// pin kLast, sleeping without a bound.
constexpr int kLast = 9;
struct Listener {
    std::atomic<long> tid{0};
    std::atomic<bool> beforeSleep{false};
    std::atomic<bool> done{false};
    std::thread thread;

    static void reached(void* self) { static_cast<Listener*>(self)->beforeSleep = true; }
    void start(EdgeLog& log) {
        thread = std::thread([this, &log] {
            tid = syscall(SYS_gettid);
            uint32_t next = 0;
            for (;;) {
                beforeSleep = false;
                edges::Edge e[8];
                long lost = 0;
                const int n = edges::collect(log, next, 0, 32, e, 8, lost);
                for (int i = 0; i < n; ++i) {
                    if (e[i].pin == kLast) {
                        done = true;
                        return;
                    }
                }
                if (n == 0) edges::sleep(log, next, -1, reached, this);
            }
        });
    }
    // Past the hook and blocked: nothing but the futex is left to block in.
    bool asleep() const {
        if (!beforeSleep || tid == 0) return false;
        const char state = threadState(tid);
        return state == 'S' || state == '?';
    }
};

// Listeners that follow one log until each has seen the edge of kLast.
// However a case ends, the threads end too: the edge they wait for is
// published and, for a sleep no wake reached, the counter raised by hand.
struct Listeners {
    EdgeLog& log;
    std::vector<Listener> all;

    Listeners(EdgeLog& l, int n) : log(l), all(n) {
        for (Listener& one : all) one.start(log);
    }
    ~Listeners() {
        edges::publishLocked(log, kLast, 1, 1);
        while (!allDone()) {
            log.wakes.fetch_add(2);
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&log.wakes), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (Listener& one : all) one.thread.join();
    }
    bool allAsleep() const {
        for (const Listener& one : all) {
            if (!one.asleep()) return false;
        }
        return true;
    }
    bool allDone() const {
        for (const Listener& one : all) {
            if (!one.done) return false;
        }
        return true;
    }
};

// Two listeners asleep; a publisher of another process publishes an edge
// and is killed at one point of its wake; then another process publishes
// the next edge, whole. Both listeners must see it, at every point.
TEST(EdgeLogWake, APublisherKilledAnywhereInItsWakeStallsNoListener) {
    EdgeLog& log = sharedLog();
    for (const int point : kPoints) {
        SCOPED_TRACE(pointName(point));
        edges::clear(log);
        const Listeners listeners(log, 2);
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return listeners.allAsleep(); }))
            << "the listeners never slept";

        const int killed = forkedchild::runInChild([&log, point] {
            edges::publishLocked(log, 3, 1, getpid());
            if (point == kNoWake) raise(SIGKILL);
            int wanted = point;
            edges::wake(log, killAt, &wanted);
            return 0;  // the point was never reached
        });
        EXPECT_EQ(128 + SIGKILL, killed) << "the publisher was not killed there";
        EXPECT_EQ(0, forkedchild::runInChild([&log] {
            edges::publishLocked(log, kLast, 1, getpid());
            edges::wake(log);
            return 0;
        }));
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return listeners.allDone(); }))
            << "a listener sleeps past the next edge";
    }
}

}  // namespace
