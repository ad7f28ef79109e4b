// The edge log's sleep and wake between listeners, one of them held at the
// last moment before its sleep proper (the hook edges::sleep offers), as
// a preempted listener would be: whatever happens meanwhile, an edge
// published after it looked must end that sleep. The log sits in this
// process's memory; its futex works there as in a board file.
#include "EdgeLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace pinlarksim;

EdgeLog edgeLog;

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
        edges::sleep(edgeLog, 0, Gate::at, &held);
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
        edges::sleep(edgeLog, next, Gate::at, &secondAsleep);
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

}  // namespace
