// Reports sit in a fixed ring of (pin, type, count) records, so a burst costs
// one slot and queueing never allocates. Handlers are looked up when a report
// is delivered, not when it is queued: a pin disabled or reset meanwhile gets
// nothing, as on hardware that masks a pending line.
#include "IrqDispatch.h"

#include "MonotonicCondition.h"
#include "Registrations.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>

namespace pinlarksim {
namespace irq {
namespace {

struct Report {
    int pin;
    GPIO_Irq_Type type;
    long count;
};

constexpr int kRingSize = 256;

// Every thread started is joined exactly once: by an outside endThread(),
// or, when it ended on its own handler's request, by whoever next waits
// for it or starts its successor. `unjoined` marks the one not yet claimed.
struct Dispatcher {
    std::mutex mutex;
    std::condition_variable work;     // reports queued, or the thread asked to end
    std::condition_variable space;    // a ring slot freed
    MonotonicCondition settled;  // idle, the thread ended, or it was joined; waitIdle() waits on it
    Report ring[kRingSize];
    int head = 0;
    int size = 0;
    bool busy = false;  // a handler is running
    bool running = false;  // the thread serves the queue
    bool endRequested = false;
    bool unjoined = false;  // `thread` exists and no one has claimed its join
    unsigned generation = 0;  // of `thread`; threads started so far
    unsigned joined = 0;      // the latest generation joined
    pthread_t thread{};
    std::atomic<long> tid{0};
    std::atomic<long> delivered{0};

    bool idleLocked() const { return size == 0 && !busy; }
    bool onThread() const;
};

// Set while an edge of another process is handed to its handler straight
// on the edge listener's thread (see deliverOrEnqueue).
thread_local bool deliveringOnListener = false;

bool Dispatcher::onThread() const {
    return deliveringOnListener || (running && pthread_equal(pthread_self(), thread));
}

Dispatcher& dispatcher() {
    // Never destroyed, like the board: the thread outlives exit().
    alignas(Dispatcher) static unsigned char storage[sizeof(Dispatcher)];
    static Dispatcher* const instance = new (storage) Dispatcher();
    return *instance;
}

bool deliver(int pin, GPIO_Irq_Type type) {
    GPIOAccess::IrqHandler handler = nullptr;
    {
        IrqLock lock(irqMutex());
        handler = armedHandlerLocked(pin);
    }
    // No lock held: the handler may call back into GPIOAccess.
    if (handler == nullptr) return false;
    handler(pin, type);
    dispatcher().delivered.fetch_add(1, std::memory_order_relaxed);
    return true;
}

struct Burst {
    int pin;
    GPIO_Irq_Type type;
    long countEach;
    std::mutex mutex;
    std::condition_variable gate;
    bool go = false;
    std::atomic<long> delivered{0};
};

void* burst(void* arg) {
    Burst& b = *static_cast<Burst*>(arg);
    {
        // Held until every thread exists, so they all report at once.
        std::unique_lock<std::mutex> lock(b.mutex);
        b.gate.wait(lock, [&b] { return b.go; });
    }
    long mine = 0;
    for (long i = 0; i < b.countEach; ++i) mine += deliver(b.pin, b.type) ? 1 : 0;
    b.delivered.fetch_add(mine, std::memory_order_relaxed);
    return nullptr;
}

void* serve(void*) {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    d.tid.store(static_cast<long>(syscall(SYS_gettid)), std::memory_order_relaxed);
    for (;;) {
        // busy here: the edge listener runs a handler; one at a time.
        d.work.wait(lock, [&d] { return !d.busy && (d.size > 0 || d.endRequested); });
        if (d.size == 0) break;
        Report& r = d.ring[d.head];
        const int pin = r.pin;
        const GPIO_Irq_Type type = r.type;
        if (--r.count == 0) {
            d.head = (d.head + 1) % kRingSize;
            --d.size;
            d.space.notify_all();
        }
        d.busy = true;
        lock.unlock();
        deliver(pin, type);
        lock.lock();
        d.busy = false;
        if (d.idleLocked()) d.settled.notify_all();
    }
    d.running = false;
    d.endRequested = false;
    d.tid.store(0, std::memory_order_relaxed);
    d.settled.notify_all();
    return nullptr;
}

// Joins the ended thread no one has claimed, the lock released meanwhile:
// its exit work (thread-specific data destructors, such as a JVM detach)
// needs no lock of ours, but may take its time.
void reapLocked(Dispatcher& d, std::unique_lock<std::mutex>& lock) {
    if (!d.unjoined || d.running) return;
    const pthread_t thread = d.thread;
    const unsigned generation = d.generation;
    d.unjoined = false;
    lock.unlock();
    pthread_join(thread, nullptr);
    lock.lock();
    if (generation - d.joined < UINT_MAX / 2) d.joined = generation;
    d.settled.notify_all();
}

// Plain pthreads, so no std::thread internals leak out of the library as
// exported symbols.
bool startLocked(Dispatcher& d, std::unique_lock<std::mutex>& lock) {
    reapLocked(d, lock);
    if (d.running) return true;  // another caller started one meanwhile
    if (pthread_create(&d.thread, nullptr, serve, nullptr) != 0) return false;
    d.running = true;
    d.unjoined = true;
    d.endRequested = false;
    ++d.generation;
    return true;
}

}  // namespace

bool enqueue(int pin, GPIO_Irq_Type type, long count) {
    if (pin < 0 || pin >= kPinCount || count <= 0) return false;
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.running && !startLocked(d, lock)) return false;
    if (d.size > 0) {
        Report& tail = d.ring[(d.head + d.size - 1) % kRingSize];
        if (tail.pin == pin && tail.type == type && tail.count <= LONG_MAX - count) {
            tail.count += count;
            return true;
        }
    }
    if (d.size == kRingSize) {
        if (d.onThread()) return false;
        d.space.wait(lock, [&d] { return d.size < kRingSize; });
    }
    d.ring[(d.head + d.size) % kRingSize] = Report{pin, type, count};
    ++d.size;
    // The thread may have ended while this waited for room.
    if (!d.running && !startLocked(d, lock)) {
        --d.size;
        return false;
    }
    d.work.notify_one();
    return true;
}

bool deliverOrEnqueue(int pin, GPIO_Irq_Type type) {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.idleLocked()) {
        lock.unlock();
        return enqueue(pin, type, 1);  // behind what is queued, in order
    }
    d.busy = true;
    lock.unlock();
    deliveringOnListener = true;
    deliver(pin, type);
    deliveringOnListener = false;
    lock.lock();
    d.busy = false;
    d.work.notify_all();
    if (d.idleLocked()) d.settled.notify_all();
    return true;
}

bool deliverHere(int pin, GPIO_Irq_Type type, long count) {
    if (pin < 0 || pin >= kPinCount || count <= 0) return false;
    bool any = false;
    for (long i = 0; i < count; ++i) any = deliver(pin, type) || any;
    return any;
}

bool waitIdle(int timeoutMs) {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.onThread()) return false;
    auto idle = [&d] { return d.idleLocked(); };
    if (timeoutMs < 0) {
        d.settled.wait(lock, idle);
        return true;
    }
    return d.settled.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

void drain() {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.onThread()) {
        d.size = 0;
        d.space.notify_all();
        return;
    }
    d.settled.wait(lock, [&d] { return d.idleLocked(); });
}

long burstOnThreads(int threads, int pin, GPIO_Irq_Type type, long countEach) {
    constexpr int kMaxThreads = 64;
    if (pin < 0 || pin >= kPinCount || threads <= 0 || threads > kMaxThreads || countEach <= 0) return -1;
    Burst b;
    b.pin = pin;
    b.type = type;
    b.countEach = countEach;
    pthread_t ids[kMaxThreads];
    int started = 0;
    while (started < threads && pthread_create(&ids[started], nullptr, burst, &b) == 0) ++started;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.go = true;
    }
    b.gate.notify_all();
    for (int i = 0; i < started; ++i) pthread_join(ids[i], nullptr);
    return b.delivered.load();
}

long delivered() { return dispatcher().delivered.load(std::memory_order_relaxed); }

void clearDelivered() { dispatcher().delivered.store(0, std::memory_order_relaxed); }

long threadId() { return dispatcher().tid.load(std::memory_order_relaxed); }

void endThread() {
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.running) {
        d.endRequested = true;
        d.work.notify_all();
        if (d.onThread()) return;  // it ends once the running handler returns
    }
    // The thread of this generation ends; whoever finds it ended and
    // unclaimed joins it, the others (also those that come while that
    // join runs) wait for the join.
    const unsigned generation = d.generation;
    for (;;) {
        if (d.generation != generation || d.joined == generation) return;
        if (!d.running && d.unjoined) {
            reapLocked(d, lock);
            return;
        }
        d.settled.wait(lock);
    }
}

void prepareFork() { dispatcher().mutex.lock(); }

void parentAfterFork() { dispatcher().mutex.unlock(); }

void childAfterFork() {
    Dispatcher& d = dispatcher();
    // Other threads may have sat in the condition variables: fresh ones.
    new (&d.work) std::condition_variable();
    new (&d.space) std::condition_variable();
    new (&d.settled) MonotonicCondition();
    d.head = 0;
    d.size = 0;
    const bool onBoardThread = d.running && pthread_equal(pthread_self(), d.thread);
    if (onBoardThread) {
        // Forked from inside a handler: this thread goes on serving the
        // child's queue once the handler returns, the child's only one.
        d.tid.store(static_cast<long>(syscall(SYS_gettid)), std::memory_order_relaxed);
    } else {
        // The parent's thread is not here; nor is one to join.
        d.running = false;
        d.unjoined = false;
        d.joined = d.generation;
        d.endRequested = false;
        d.busy = deliveringOnListener;  // forked inside a handler on the listener
        d.tid.store(0, std::memory_order_relaxed);
    }
    d.mutex.unlock();
}

}  // namespace irq
}  // namespace pinlarksim
