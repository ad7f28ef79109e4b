// The edge log's sleep and wake between listeners, one of them held at the
// last moment before its sleep proper (the hook edges::sleep offers), as
// a preempted listener would be: whatever happens meanwhile, an edge
// published after it looked must end that sleep. The log sits in this
// process's memory; its futex works there as in a board file.
#include "EdgeLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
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

// A second listener that takes the edges published and sleeps again, its
// flag set before the held one goes on.
void otherListenerTakesTheEdge(std::thread& other, Gate& otherAsleep) {
    other = std::thread([&otherAsleep] {
        uint32_t next = 0;
        long lost = 0;
        edges::Edge e[4];
        edges::collect(edgeLog, next, 2, 32, e, 4, lost);
        edges::sleep(edgeLog, next, Gate::at, &otherAsleep);
    });
    otherAsleep.awaitReached();
}

TEST(EdgeLogSleep, AListenerHeldBeforeItsSleepStillWakesForTheEdge) {
    struct Case {
        const char* name;
        uint32_t seen;  // edges the held listener has already taken
        // What happens while it is held; publishes at least one edge past `seen`.
        std::function<void(std::thread&, Gate&)> meanwhile;
    };
    const Case cases[] = {
        {"a second listener takes the edge and sleeps again", 0,
         [](std::thread& other, Gate& otherAsleep) {
             publish(3);
             otherListenerTakesTheEdge(other, otherAsleep);
         }},
        {"the wake of an edge already taken comes late, then the next edge", 1,
         [](std::thread&, Gate&) {
             edges::wake(edgeLog);  // edge 0's publisher, preempted after its publish
             publish(4);
         }},
    };
    for (const Case& c : cases) {
        edges::clear(edgeLog);
        for (uint32_t i = 0; i < c.seen; ++i) edges::publishLocked(edgeLog, 2, 1, 1);
        Gate held;
        held.hold = true;
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        std::thread listener([&] {
            edges::sleep(edgeLog, c.seen, Gate::at, &held);
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
            changed.notify_all();
        });
        held.awaitReached();
        std::thread other;
        Gate otherAsleep;
        c.meanwhile(other, otherAsleep);
        held.open();
        bool woke = false;
        {
            // Only a sleep past its edge takes this long: the listener has
            // nothing to wait for but its turn on a core.
            std::unique_lock<std::mutex> lock(mutex);
            woke = changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
        }
        EXPECT_TRUE(woke) << c.name << ": the listener sleeps past the edge";
        publish(5);  // ends the sleeps still going, this case's and a stalled one
        listener.join();
        if (other.joinable()) other.join();
    }
}

}  // namespace
