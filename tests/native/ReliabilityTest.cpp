// Interrupt storms from several board threads at once while Java threads
// re-register, and the board failing every call, on the fake JVM: there
// every reference, attach and detach can be counted, which a real JVM does
// not show without a tool agent.
#include "FakeJni.h"
#include "JavaPinlark.h"
#include "javapinlark_GPIOAccess.h"
#include "SimulatedBoard.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


namespace {

constexpr int kPin = 5;

int threadsInProcess() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Polls `done` for up to 10 s: only a guard, nothing is timed.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class reliability : public ::testing::Test {
protected:
    void SetUp() override {
        pinlarksim::reset();
        env = vm().attachCurrentAsJavaThread();
        vm().clearUpcalls();
    }
    void TearDown() override { pinlarksim::reset(); }

    static fakejni::Vm& vm() { return fakejni::Vm::instance(); }
    static void registerFrom(JNIEnv* env, const fakejni::FakeClass& cls) {
        jclass local = vm().localRef(cls);
        Java_javapinlark_GPIOAccess_wrapperSetIRQ(env, local, kPin, GPIO_IRQ_BOTH, -1);
        env->DeleteLocalRef(local);
    }

    JNIEnv* env = nullptr;
};

TEST_F(reliability, BoardThreadsReportConcurrentlyEachOnItsOwnThread) {
    static std::mutex mutex;
    static std::set<std::thread::id> seen;
    seen.clear();
    GPIOAccess::setIrq(kPin, GPIO_IRQ_BOTH, [](int, GPIO_Irq_Type) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
    }, 0);
    EXPECT_EQ(pinlarksim::fireIrqBurstOn(6, kPin, GPIO_IRQ_RISING, 500), 3000);
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(pinlarksim::deliveredIrqs(), 3000);

    GPIOAccess::enableIrq(kPin, false);  // looked up per report: none delivered
    EXPECT_EQ(pinlarksim::fireIrqBurstOn(2, kPin, GPIO_IRQ_RISING, 10), 0);
    for (const auto& bad : {std::vector<long>{0, kPin, 1}, {65, kPin, 1}, {1, 32, 1}, {1, -1, 1},
                            {1, kPin, 0}, {1, kPin, -5}}) {
        EXPECT_EQ(pinlarksim::fireIrqBurstOn(bad[0], bad[1], GPIO_IRQ_RISING, bad[2]), -1)
            << bad[0] << " " << bad[1] << " " << bad[2];
    }
}

// A deadline that moves on with the count it watches: it ends a wait that
// has made no progress for a minute, not one that is merely slow.
class Progress {
public:
    bool stalledAt(long count) {
        const auto now = std::chrono::steady_clock::now();
        if (count != last_) {
            last_ = count;
            deadline_ = now + std::chrono::seconds(60);
        }
        return now > deadline_;
    }

private:
    long last_ = -1;
    std::chrono::steady_clock::time_point deadline_;
};

// 10^6 interrupts from 10 board threads at once, while two Java threads
// re-register 10^4 times in all, alternating classes, spread over the storm:
// every board thread refreshes its copy of the target again and again.
// On one CPU (the board's, emulated) a tenth of them: the full storm takes
// minutes there, and its threads interleave only where the CPU is taken from
// one, so more of it would add time, not cases.
TEST_F(reliability, NoInterruptLostNoReferenceOrAttachLeftWhileReRegistering) {
    constexpr int kBoardThreads = 10;
    const long kEach = std::thread::hardware_concurrency() > 1 ? 100'000 : 10'000;
    const long kTotal = kBoardThreads * kEach;
    constexpr int kRegistrations = 10'000;
    constexpr int kRegistrars = 2;
    // The binding's own bound: the current class, each board thread's copy,
    // and the new reference of the other registration, which may be under
    // way when one is counted.
    constexpr int kMaxLiveGlobals = 1 + kBoardThreads + (kRegistrars - 1);

    fakejni::FakeClass first{"First"}, second{"Second"};
    registerFrom(env, first);
    // A sanitizer's own helper thread starts with the first thread made.
    long dummy = 0;
    std::thread([&dummy] { dummy = static_cast<long>(syscall(SYS_gettid)); }).join();
    // A joined thread may still be listed for a moment (for long, under qemu).
    const std::string dummyTask = "/proc/self/task/" + std::to_string(dummy);
    ASSERT_TRUE(eventually([&] { return access(dummyTask.c_str(), F_OK) != 0; }));
    const int threadsBefore = threadsInProcess();
    const int attachesBefore = vm().attaches();
    const int detachesBefore = vm().detaches();
    const int localsBefore = vm().liveLocalRefs();

    std::atomic<int> maxGlobals{0};
    std::atomic<bool> stalled{false};
    auto registrar = [&](int parity) {
        JNIEnv* own = vm().attachCurrentAsJavaThread();
        // Only against a hang: 60 s without one interrupt delivered, however
        // long the whole storm takes (minutes on one emulated CPU).
        Progress storm;
        for (int i = parity; i < kRegistrations; i += kRegistrars) {
            // One registration per kTotal / kRegistrations interrupts, so they
            // cover the whole storm.
            while (pinlarksim::deliveredIrqs() < i * (kTotal / kRegistrations) && !stalled) {
                if (storm.stalledAt(pinlarksim::deliveredIrqs())) stalled = true;
                std::this_thread::yield();
            }
            registerFrom(own, (i / kRegistrars) % 2 == 0 ? first : second);
            const int globals = vm().liveGlobalRefs();
            for (int m = maxGlobals; globals > m && !maxGlobals.compare_exchange_weak(m, globals);) {
            }
        }
    };
    std::thread a(registrar, 0), b(registrar, 1);
    const long delivered = pinlarksim::fireIrqBurstOn(kBoardThreads, kPin, GPIO_IRQ_RISING, kEach);
    a.join();
    b.join();

    ASSERT_FALSE(stalled) << "interrupts stopped arriving";
    EXPECT_EQ(delivered, kTotal);
    const std::vector<fakejni::Upcall> calls = vm().upcalls();
    ASSERT_EQ(static_cast<long>(calls.size()), kTotal) << "lost or doubled interrupts";
    long toFirst = 0, toSecond = 0;
    for (const fakejni::Upcall& c : calls) {
        toFirst += c.cls == &first;
        toSecond += c.cls == &second;
        ASSERT_EQ(c.pin, kPin);
    }
    EXPECT_EQ(toFirst + toSecond, kTotal);
    EXPECT_GT(toFirst, 0);
    EXPECT_GT(toSecond, 0);

    EXPECT_LE(maxGlobals.load(), kMaxLiveGlobals);
    registerFrom(env, first);  // no interrupt reading now: every retired one goes
    EXPECT_EQ(vm().liveGlobalRefs(), 1);
    EXPECT_EQ(vm().liveLocalRefs(), localsBefore);
    EXPECT_EQ(vm().pendingExceptionCalls(), 0);
    // Each board thread attached once and was detached when it ended.
    EXPECT_EQ(vm().attaches() - attachesBefore, kBoardThreads);
    EXPECT_EQ(vm().detaches() - detachesBefore, kBoardThreads);
    EXPECT_TRUE(eventually([&] { return threadsInProcess() <= threadsBefore; }));
    EXPECT_EQ(threadsInProcess(), threadsBefore);
}

// The board failing every call with each of its codes: every recording call
// hands the code on, forwarding calls return the board's neutral answers,
// and interrupt registration still leaves the binding consistent.
TEST_F(reliability, EveryFailureCodeReachesLastResult) {
    fakejni::FakeClass target{"Target"};
    const int globalsBefore = vm().liveGlobalRefs();
    for (int code = pinlarksim::kBadPin; code <= pinlarksim::kNoAccess; ++code) {
        SCOPED_TRACE(code);
        pinlarksim::setFailure(code);
        using Call = void (*)(JNIEnv*);
        const Call recording[] = {
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperSetDirection(e, nullptr, kPin, 1); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperGetDirection(e, nullptr, kPin); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperSet(e, nullptr, kPin, 1); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperGet(e, nullptr, kPin); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperSetPWM(e, nullptr, kPin, 100, 50); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperStartPWM(e, nullptr, kPin); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperStopPWM(e, nullptr, kPin); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrappetResetIRQ(e, nullptr, kPin); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperEnableIRQ(e, nullptr, kPin, 1); },
            [](JNIEnv* e) { Java_javapinlark_GPIOAccess_wrapperGetIRQType(e, nullptr, kPin); },
        };
        for (Call call : recording) {
            lastResult = -99;
            call(env);
            EXPECT_EQ(lastResult, code);
        }
        lastResult = -99;
        registerFrom(env, target);
        EXPECT_EQ(lastResult, code);
        // Nothing was registered on the board, so nothing can be raised.
        EXPECT_FALSE(pinlarksim::fireIrq(kPin, GPIO_IRQ_RISING));

        lastResult = -99;
        Java_javapinlark_GPIOAccess_wrapperGetPWMFreq(env, nullptr, kPin);
        Java_javapinlark_GPIOAccess_wrapperIsPinUsable(env, nullptr, kPin);
        Java_javapinlark_GPIOAccess_wrapperIsAccessOk(env, nullptr);
        EXPECT_EQ(lastResult, -99);  // forwarding calls leave the code alone
    }
    pinlarksim::setFailure(0);
    Java_javapinlark_GPIOAccess_wrapperSet(env, nullptr, 6, 0);
    EXPECT_EQ(lastResult, pinlarksim::kWrongDirection);  // back to the board's own answers
    EXPECT_LE(vm().liveGlobalRefs(), globalsBefore + 1);
    EXPECT_EQ(vm().pendingExceptionCalls(), 0);
}

}  // namespace
