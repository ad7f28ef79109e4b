// Interrupts of the simulated board: registration, edge matching and delivery
// on the board's own thread.
#include "BoardFixture.h"

#include "ForkedChild.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace pinlarksim;

long tid() { return static_cast<long>(syscall(SYS_gettid)); }

struct Seen {
    int pin;
    int type;
    long tid;
};

// Handlers are plain functions, so what they see goes to globals.
std::mutex seenMutex;
std::vector<Seen> seenList;
std::atomic<long> counted{0};

void record(int pin, GPIO_Irq_Type type) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seenList.push_back({pin, type, tid()});
}

void count(int, GPIO_Irq_Type) { ++counted; }

std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(seenMutex);
    return seenList;
}

// A handler that holds the interrupt thread until the test opens the gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        entered = open = false;
    }
} gate;

void gated(int pin, GPIO_Irq_Type type) {
    gate.pass();
    record(pin, type);
}

class IrqFixture : public BoardFixture {
protected:
    static constexpr int kGated = 8;

    void SetUp() override {
        BoardFixture::SetUp();
        clear();
        gate.close();
    }
    void TearDown() override {
        gate.release();
        BoardFixture::TearDown();
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(seenMutex);
        seenList.clear();
        counted = 0;
    }
    static void settle() { ASSERT_TRUE(waitIdle(5000)) << "interrupts still pending"; }
};

using simboardIrq = IrqFixture;

TEST_F(simboardIrq, RegistrationStateFollowsSetResetAndEnable) {
    EXPECT_EQ(GPIOAccess::getIrqType(kIn), GPIO_IRQ_NONE);
    EXPECT_FALSE(GPIOAccess::irqEnabled(kIn));

    GPIOAccess::setIrq(kIn, GPIO_IRQ_FALLING, record, 250);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_EQ(GPIOAccess::getIrqType(kIn), GPIO_IRQ_FALLING);
    EXPECT_TRUE(GPIOAccess::irqEnabled(kIn));
    EXPECT_EQ(irqDebounceUs(kIn), 250);

    GPIOAccess::enableIrq(kIn, false);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_FALSE(GPIOAccess::irqEnabled(kIn));
    EXPECT_EQ(GPIOAccess::getIrqType(kIn), GPIO_IRQ_FALLING);
    GPIOAccess::enableIrq(kIn, true);
    EXPECT_TRUE(GPIOAccess::irqEnabled(kIn));

    GPIOAccess::resetIrq(kIn);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_EQ(GPIOAccess::getIrqType(kIn), GPIO_IRQ_NONE);
    EXPECT_FALSE(GPIOAccess::irqEnabled(kIn));
    EXPECT_EQ(irqDebounceUs(kIn), 0);
}

TEST_F(simboardIrq, DeliveredOnTheBoardThreadWithPinAndType) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_FALLING));
    settle();
    const auto events = seen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pin, kIn);
    EXPECT_EQ(events[0].type, GPIO_IRQ_FALLING);
    EXPECT_NE(events[0].tid, tid());
    EXPECT_EQ(events[0].tid, irqThreadId());
    EXPECT_EQ(deliveredIrqs(), 1);
}

TEST_F(simboardIrq, FiredTypeReachesTheHandlerWhateverThePinWaitsFor) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, record, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_FALLING));
    ASSERT_TRUE(fireIrq(kIn, static_cast<GPIO_Irq_Type>(77)));
    settle();
    const auto events = seen();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, GPIO_IRQ_FALLING);
    EXPECT_EQ(events[1].type, 77);
}

TEST_F(simboardIrq, DrivenEdgesMatchTheEnabledType) {
    struct Case {
        GPIO_Irq_Type configured;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {GPIO_IRQ_RISING, {GPIO_IRQ_RISING}},
        {GPIO_IRQ_FALLING, {GPIO_IRQ_FALLING}},
        {GPIO_IRQ_BOTH, {GPIO_IRQ_RISING, GPIO_IRQ_FALLING}},
        {GPIO_IRQ_NONE, {}},
    };
    for (const Case& c : cases) {
        reset();
        clear();
        GPIOAccess::setIrq(kIn, c.configured, record, 0);
        for (int level : {1, 1, 0, 0}) EXPECT_TRUE(driveInput(kIn, level));  // repeats are no edge
        settle();
        std::vector<int> types;
        for (const Seen& s : seen()) types.push_back(s.type);
        EXPECT_EQ(types, c.expected) << "configured " << c.configured;
    }
}

TEST_F(simboardIrq, PinsWithoutAnEnabledHandlerDeliverNothing) {
    struct Case {
        const char* what;
        void (*setup)();
    };
    const Case cases[] = {
        {"never registered", [] {}},
        {"disabled", [] { GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0); GPIOAccess::enableIrq(kIn, false); }},
        {"reset", [] { GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0); GPIOAccess::resetIrq(kIn); }},
    };
    for (const Case& c : cases) {
        reset();
        c.setup();
        EXPECT_FALSE(fireIrq(kIn, GPIO_IRQ_RISING)) << c.what;
        EXPECT_FALSE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 3)) << c.what;
        EXPECT_TRUE(driveInput(kIn, 1)) << c.what;
        EXPECT_TRUE(driveInput(kIn, 0)) << c.what;
        settle();
        EXPECT_TRUE(seen().empty()) << c.what;
        EXPECT_EQ(deliveredIrqs(), 0) << c.what;
    }
    EXPECT_FALSE(fireIrq(-1, GPIO_IRQ_RISING));
    EXPECT_FALSE(fireIrq(kPinCount, GPIO_IRQ_RISING));
}

TEST_F(simboardIrq, PinDisabledWhileItsReportsWaitGetsNoneOfThem) {
    GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, gated, 0);
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
    ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    ASSERT_TRUE(fireIrqBurst(kIn, GPIO_IRQ_FALLING, 5));
    GPIOAccess::enableIrq(kIn, false);
    gate.release();
    settle();
    GPIOAccess::enableIrq(kIn, true);  // nothing is replayed
    settle();
    const auto events = seen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pin, kGated);
    EXPECT_EQ(deliveredIrqs(), 1);
}

TEST_F(simboardIrq, BurstIsDeliveredInFull) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, count, 0);
    EXPECT_FALSE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 0));
    EXPECT_FALSE(fireIrqBurst(kIn, GPIO_IRQ_RISING, -1));
    ASSERT_TRUE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 100000));
    ASSERT_TRUE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 5));  // joins the burst still queued
    settle();
    EXPECT_EQ(counted.load(), 100005);
    EXPECT_EQ(deliveredIrqs(), 100005);
}

// More distinct reports than the queue holds, while the interrupt thread is
// held: the caller must wait for room, not drop, and order must survive.
TEST_F(simboardIrq, FullQueueMakesTheCallerWaitAndKeepsOrder) {
    constexpr int kReports = 1000;
    GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, gated, 0);
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
    ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING));
    ASSERT_TRUE(gate.waitEntered());
    std::atomic<int> fired{0};
    std::atomic<int> refused{0};
    std::thread producer([&] {
        for (int i = 0; i < kReports; ++i) {
            if (!fireIrq(kIn, i % 2 ? GPIO_IRQ_FALLING : GPIO_IRQ_RISING)) ++refused;
            ++fired;
        }
    });
    // Past the queue's 256 slots: the producer is now waiting for room.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired.load() < 256 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    gate.release();
    producer.join();
    settle();
    EXPECT_EQ(refused.load(), 0);
    const auto events = seen();
    ASSERT_EQ(events.size(), kReports + 1u);
    for (int i = 0; i < kReports; ++i) {
        ASSERT_EQ(events[i + 1].type, i % 2 ? GPIO_IRQ_FALLING : GPIO_IRQ_RISING) << "report " << i;
    }
}

std::atomic<int> reentryTypeSeen{-1};
std::atomic<int> reentryResultSeen{-1};

void reregisters(int pin, GPIO_Irq_Type) {
    reentryTypeSeen = GPIOAccess::getIrqType(pin);
    GPIOAccess::setIrq(pin, GPIO_IRQ_FALLING, reregisters, 10);
    GPIOAccess::get(-1);
    reentryResultSeen = GPIOAccess::getLastResult();
    ++counted;
}

TEST_F(simboardIrq, HandlerMayCallBackIntoTheLibraryWhileOthersDoToo) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, reregisters, 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
        GPIOAccess::getIrqType(kIn);
        GPIOAccess::isPinUsable(kIn);
    }
    settle();
    EXPECT_EQ(counted.load(), 200);
    EXPECT_EQ(reentryTypeSeen.load(), GPIO_IRQ_FALLING);
    EXPECT_EQ(reentryResultSeen.load(), kBadPin);
    EXPECT_EQ(lastResult(), kOk);  // the handler's bad pin stayed on its thread
    EXPECT_EQ(irqDebounceUs(kIn), 10);
}

void resetsItsPin(int pin, GPIO_Irq_Type) {
    GPIOAccess::resetIrq(pin);
    ++counted;
}

TEST_F(simboardIrq, HandlerResettingItsPinCutsTheBurstShort) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, resetsItsPin, 0);
    ASSERT_TRUE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 10));
    settle();
    EXPECT_EQ(counted.load(), 1);
}

std::atomic<int> chainRefused{0};

void chains(int pin, GPIO_Irq_Type type) {
    if (++counted < 100 && !fireIrq(pin, type)) ++chainRefused;
}

TEST_F(simboardIrq, HandlerMayQueueFurtherInterrupts) {
    chainRefused = 0;
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, chains, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    settle();
    EXPECT_EQ(counted.load(), 100);
    EXPECT_EQ(chainRefused.load(), 0);
}

std::atomic<int> idleInsideHandler{-1};

void asksForIdle(int, GPIO_Irq_Type) { idleInsideHandler = waitIdle(-1); }

TEST_F(simboardIrq, WaitIdleWaitsForTheRunningHandler) {
    GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, gated, 0);
    ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING));
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_FALSE(waitIdle(20));
    EXPECT_FALSE(waitIdle(0));
    gate.release();
    EXPECT_TRUE(waitIdle(5000));
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_EQ(deliveredIrqs(), 1);

    // Inside a handler the thread would wait for itself; it must not.
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, asksForIdle, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    settle();
    EXPECT_EQ(idleInsideHandler.load(), 0);
}

TEST_F(simboardIrq, EndedThreadIsReplacedByTheNextInterrupt) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    settle();
    const long first = irqThreadId();
    EXPECT_NE(first, 0);
    endIrqThread();
    EXPECT_EQ(irqThreadId(), 0);
    endIrqThread();  // none runs: returns at once

    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_FALLING));
    settle();
    const auto events = seen();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tid, first);
    EXPECT_NE(events[1].tid, first);
    EXPECT_EQ(events[1].tid, irqThreadId());
    EXPECT_EQ(events[1].type, GPIO_IRQ_FALLING);
}

TEST_F(simboardIrq, ResetDeliversWhatIsQueuedBeforeClearingThePins) {
    GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, gated, 0);
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, count, 0);
    ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(fireIrqBurst(kIn, GPIO_IRQ_RISING, 1000));
    std::atomic<bool> resetDone{false};
    std::thread resetter([&] {
        reset();
        resetDone = true;
    });
    // Not a timing check: the pause only gives a reset that failed to wait
    // the chance to clear the pins before the queue moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(resetDone.load());
    gate.release();
    resetter.join();
    EXPECT_EQ(counted.load(), 1000);
    EXPECT_EQ(deliveredIrqs(), 0);
    EXPECT_FALSE(fireIrq(kIn, GPIO_IRQ_RISING));
}

std::atomic<int> childCounted{0};
void countInChild(int, GPIO_Irq_Type) { ++childCounted; }

// The child's board: register, fire, and get each report, one at a time so
// that the interrupt thread has to be woken for every one.
int useBoardInChild() {
    constexpr int kPin = 9;
    GPIOAccess::setIrq(kPin, GPIO_IRQ_RISING, countInChild, 0);
    if (lastResult() != kOk) return 3;
    for (int i = 0; i < 3; ++i) {
        if (!fireIrq(kPin, GPIO_IRQ_RISING)) return 4;
        if (!waitIdle(5000)) return 5;
    }
    return childCounted.load() == 3 ? 0 : 6;
}

// Test programs fork while the board runs: its interrupt thread may be
// waiting for work, or inside a handler while a caller waits for room in
// the full queue. The child has none of those threads.
TEST_F(simboardIrq, ChildForkedWhileTheBoardIsBusyDeliversItsOwnInterrupts) {
#if defined(__SANITIZE_THREAD__)
    // This child must start the board's thread: ThreadSanitizer's thread table breaks.
    GTEST_SKIP() << "ThreadSanitizer cannot follow a thread started in a forked child";
#endif
    // Asked at run time, so the same program runs it on the board's kernel.
    if (!forkedchild::threadsStartInForkedChild()) {
        GTEST_SKIP() << "no thread can be started in a forked child here (qemu-user aborts in it)";
    }
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    settle();
    EXPECT_EQ(forkedchild::runInChild(useBoardInChild), 0) << "thread waiting for work";

    GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, gated, 0);
    ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING));
    ASSERT_TRUE(gate.waitEntered());
    std::atomic<int> fired{0};
    std::thread producer([&] {
        for (int i = 0; i < 300; ++i, ++fired) fireIrq(kIn, i % 2 ? GPIO_IRQ_FALLING : GPIO_IRQ_RISING);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired.load() < 256 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(forkedchild::runInChild(useBoardInChild), 0) << "thread in a handler, queue full";
    gate.release();
    producer.join();
    settle();
    EXPECT_EQ(seen().size(), 1u + 1u + 300u);  // the parent lost nothing to the fork
}


// Stands for a JVM's detach: exit work of the board thread, done after its
// handler returned, that whoever waits for the thread's end must find done.
std::atomic<bool> exitWorkDone{false};
std::atomic<bool> exitWorkStarted{false};
pthread_key_t exitWorkKey;
void doExitWork(void*) {
    exitWorkStarted = true;
    // Not a timing check: the pause only gives a waiter that did not join
    // the chance to return too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exitWorkDone = true;
}
std::atomic<bool> endFromHandlerFirst{false};
void endsItsThread(int pin, GPIO_Irq_Type type) {
    pthread_setspecific(exitWorkKey, &exitWorkKey);
    if (endFromHandlerFirst) endIrqThread();  // returns at once
    gated(pin, type);
    if (!endFromHandlerFirst) endIrqThread();
}

// The thread ends exactly once, whoever asks and in whatever order: every
// caller from outside returns once it has ended (its exit work done), and
// the next interrupt gets a new thread that can be ended again.
TEST_F(simboardIrq, EndedFromAHandlerAndFromOutsideTheThreadEndsOnceForEveryone) {
    static const int keyMade = pthread_key_create(&exitWorkKey, doExitWork);
    ASSERT_EQ(0, keyMade);
    struct Case {
        const char* name;
        bool handlerFirst;
        int outsideCallers;
        int lateCallers;  // come while the thread's exit work runs
    };
    const Case cases[] = {
        {"outside, then the handler", false, 1, 0},
        {"the handler, then outside", true, 1, 0},
        {"two outside, then the handler", false, 2, 0},
        {"the handler, then two outside", true, 2, 0},
        {"outside, the handler, then one while it ends", false, 1, 1},
        {"the handler, outside, then two while it ends", true, 1, 2},
    };
    for (const Case& c : cases) {
        reset();
        clear();
        gate.close();
        exitWorkDone = false;
        exitWorkStarted = false;
        endFromHandlerFirst = c.handlerFirst;
        GPIOAccess::setIrq(kGated, GPIO_IRQ_BOTH, endsItsThread, 0);
        ASSERT_TRUE(fireIrq(kGated, GPIO_IRQ_RISING)) << c.name;
        ASSERT_TRUE(gate.waitEntered()) << c.name;
        const long first = irqThreadId();
        std::atomic<int> returned{0};
        std::atomic<int> sawExitWork{0};
        std::vector<std::thread> outside;
        auto callEnd = [&] {
            endIrqThread();
            if (exitWorkDone) ++sawExitWork;
            ++returned;
        };
        for (int i = 0; i < c.outsideCallers; ++i) outside.emplace_back(callEnd);
        // Not a timing check: the pause lets the outside callers start
        // waiting before the handler asks too.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(0, returned.load()) << c.name << ": returned while the thread runs";
        gate.release();
        if (c.lateCallers > 0) {
            while (!exitWorkStarted) std::this_thread::yield();
            for (int i = 0; i < c.lateCallers; ++i) outside.emplace_back(callEnd);
        }
        for (std::thread& t : outside) t.join();
        EXPECT_EQ(c.outsideCallers + c.lateCallers, sawExitWork.load()) << c.name << ": returned before the thread ended";
        EXPECT_EQ(0, irqThreadId()) << c.name;

        GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
        ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_FALLING)) << c.name;
        settle();
        EXPECT_NE(first, irqThreadId()) << c.name;
        exitWorkDone = false;
        endIrqThread();
        EXPECT_EQ(0, irqThreadId()) << c.name;
    }
}

// A handler that forks: in the child, the thread that forked goes on as
// its one interrupt thread once the handler returns; no second one starts.
int taskCount() {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}
std::atomic<long> forkerTid{0};
std::atomic<int> forkedChildCalls{0};
std::atomic<long> forkedChildTid{0};
pid_t forkedFromHandler = 0;
void countInForkedChild(int, GPIO_Irq_Type) {
    ++forkedChildCalls;
    forkedChildTid = tid();
}
void* checkBoardThreadInChild(void*) {
    constexpr int kPin = 9;
    GPIOAccess::setIrq(kPin, GPIO_IRQ_RISING, countInForkedChild, 0);
    for (int i = 0; i < 3; ++i) {
        if (!fireIrq(kPin, GPIO_IRQ_RISING)) _exit(2);
        if (!waitIdle(5000)) _exit(3);
    }
    if (forkedChildCalls.load() != 3) _exit(4);
    if (forkedChildTid.load() != forkerTid.load() || irqThreadId() != forkerTid.load()) _exit(5);
    _exit(taskCount() == 2 ? 0 : 10 + taskCount());  // this thread and the interrupt thread
}
void forksInHandler(int, GPIO_Irq_Type) {
    const pid_t pid = fork();
    if (pid == 0) {
        forkerTid = tid();
        pthread_t checker;
        if (pthread_create(&checker, nullptr, checkBoardThreadInChild, nullptr) != 0) _exit(6);
        return;
    }
    forkedFromHandler = pid;
}

TEST_F(simboardIrq, AForkInsideAHandlerLeavesTheChildOneInterruptThread) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a thread started in a forked child";
#endif
    if (!forkedchild::threadsStartInForkedChild()) {
        GTEST_SKIP() << "no thread can be started in a forked child here (qemu-user aborts in it)";
    }
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, forksInHandler, 0);
    ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
    settle();
    ASSERT_GT(forkedFromHandler, 0);
    EXPECT_EQ(0, forkedchild::waitFor(forkedFromHandler, std::chrono::seconds(20)));
}

}  // namespace
