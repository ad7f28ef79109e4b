// Reports sit in a fixed ring of (pin, type, count) records, so a burst costs
// one slot and queueing never allocates. Handlers are looked up when a report
// is delivered, not when it is queued: a pin disabled or reset meanwhile gets
// nothing, as on hardware that masks a pending line.
#include "IrqDispatch.h"

#include "BoardState.h"
#include "EdgeLog.h"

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

struct Dispatcher {
    std::mutex mutex;
    std::condition_variable work;     // reports queued, or the thread asked to end
    std::condition_variable space;    // a ring slot freed
    std::condition_variable settled;  // idle, or the thread ended
    Report ring[kRingSize];
    int head = 0;
    int size = 0;
    bool busy = false;  // a handler is running
    bool running = false;
    bool endRequested = false;
    bool detachOnEnd = false;  // endThread() came from the thread itself
    unsigned generation = 0;  // threads started so far
    pthread_t thread{};  // valid while running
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
    static Dispatcher* const instance = [] {
        installForkHandlers();
        return new (storage) Dispatcher();
    }();
    return *instance;
}

// Test programs fork while the board runs. The child has no interrupt
// thread, and other threads may have sat in the condition variables, so it
// gets fresh ones, an empty queue (what was queued is the parent's to
// deliver) and a thread started on its first report.
// The registrations' lock is held across fork too, so the child's copy of
// them is whole. A board file's lock is not: it is the same lock in parent
// and child, and the parent's holder releases it for both. The child has no
// edge listener either: its next registration starts one.
void lockForFork() {
    dispatcher().mutex.lock();
    if (!boardShared()) lockBoard(board());
    irqMutex().lock();
}

void unlockInParent() {
    irqMutex().unlock();
    if (!boardShared()) unlockBoard(board());
    dispatcher().mutex.unlock();
}

void resetInChild() {
    irqMutex().unlock();
    if (!boardShared()) unlockBoard(board());
    edges::forgetListenerInChild();
    Dispatcher& d = dispatcher();
    new (&d.work) std::condition_variable();
    new (&d.space) std::condition_variable();
    new (&d.settled) std::condition_variable();
    d.head = 0;
    d.size = 0;
    d.busy = false;
    d.running = false;
    d.endRequested = false;
    d.detachOnEnd = false;
    d.tid.store(0, std::memory_order_relaxed);
    d.mutex.unlock();
}

pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

void registerForkHandlers() { pthread_atfork(lockForFork, unlockInParent, resetInChild); }

bool deliver(int pin, GPIO_Irq_Type type) {
    GPIOAccess::IrqHandler handler = nullptr;
    {
        IrqLock lock(irqMutex());
        const IrqState& r = irqStates()[pin];
        if (r.enabled) handler = r.handler;
    }
    // No board lock held: the handler may call back into GPIOAccess.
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
    // Ended from inside a handler: no one will join this thread.
    if (d.detachOnEnd) pthread_detach(pthread_self());
    d.detachOnEnd = false;
    d.settled.notify_all();
    return nullptr;
}

// Caller holds d.mutex. Plain pthreads, so no std::thread internals leak
// out of the library as exported symbols. Joinable, but joined only by
// endThread(): the process may exit while the thread is blocked in a JVM.
bool startLocked(Dispatcher& d) {
    if (pthread_create(&d.thread, nullptr, serve, nullptr) != 0) return false;
    d.running = true;
    d.endRequested = false;
    ++d.generation;
    return true;
}

}  // namespace

// Before either lock can first be taken, so no fork finds one held
// without the handlers in place.
void installForkHandlers() { pthread_once(&forkHandlersOnce, registerForkHandlers); }

bool enqueue(int pin, GPIO_Irq_Type type, long count) {
    if (!validPin(pin) || count <= 0) return false;
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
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
    if (!d.running && !startLocked(d)) {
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
    if (!validPin(pin) || threads <= 0 || threads > kMaxThreads || countEach <= 0) return -1;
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
    if (!d.running) return;
    const bool joiner = !d.endRequested;  // the first caller joins, later ones only wait
    d.endRequested = true;
    d.work.notify_all();
    if (d.onThread()) {  // it ends once the running handler returns
        d.detachOnEnd = true;
        return;
    }
    const unsigned generation = d.generation;
    const pthread_t thread = d.thread;
    d.settled.wait(lock, [&d, generation] { return !d.running || d.generation != generation; });
    lock.unlock();
    if (!joiner) return;
    // Joined, so that the thread's own exit work (thread-specific data
    // destructors, such as a JVM detach) is done when this returns.
    pthread_join(thread, nullptr);
}

}  // namespace irq
}  // namespace pinlarksim
