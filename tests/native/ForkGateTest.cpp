// A fork never catches one of our own threads inside the JVM: it waits for
// the interrupts inside their upcalls, an interrupt that arrives meanwhile
// waits for the fork, and a fork from inside a handler does not wait for
// itself. The fake JVM counts forks that find a thread it attached inside a
// JNI call, and JNI calls such threads begin while a fork is in progress.
#include "ForkGate.h"
#include "IrqTarget.h"

#include "FakeJni.h"
#include "ForkedChild.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using pinlark::binding::IrqTargetUse;

fakejni::Vm& vm() { return fakejni::Vm::instance(); }

// What gpioAccessIrqHandlerFunc does with an interrupt, on the calling
// thread (the library's handler lives in the shared library, with a gate
// of its own that a test cannot reach).
void report(int pin) {
    IrqTargetUse use;
    if (!pinlark::binding::enterIrqTarget(use)) return;
    jmethodID method = use.env->GetStaticMethodID(use.cls, "irqHandlerMethod", "(II)V");
    if (method != nullptr) use.env->CallStaticVoidMethod(use.cls, method, pin, 1);
    if (use.env->ExceptionCheck()) use.env->ExceptionClear();
    pinlark::binding::leaveIrqTarget(use);
}

// Handlers that stay inside their upcall until let go.
class Holder {
public:
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // In the handler.
    void stay() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        --inside_;
    }
    bool waitInside(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return inside_ == n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int inside_ = 0;
};

// A fork on a thread of its own; the child registers and takes an interrupt.
struct Fork {
    std::atomic<bool> returned{false};
    int child = forkedchild::kForkFailed;
    std::thread thread;

    void start(fakejni::FakeClass& childClass) {
        thread = std::thread([this, &childClass] {
            child = forkedchild::runInChild([&childClass] {
                childClass.body = nullptr;
                // Forked after any refusal of the case: the parent's count stays the parent's.
                if (pinlark::binding::forkgate::refusedPasses() != 0) return 8;
                JNIEnv* env = vm().attachCurrentAsJavaThread();
                jclass local = vm().localRef(childClass);
                pinlark::binding::setIrqTarget(env, local);
                env->DeleteLocalRef(local);
                const size_t before = vm().upcalls().size();
                // On this thread: under ThreadSanitizer a thread started in the
                // child can be taken for a parent's thread that is still held.
                report(3);
                return vm().upcalls().size() == before + 1 ? 0 : 7;
            });
            returned = true;
        });
    }
    // Whether it returned within `limit`: a bound, never a timing.
    bool returnsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return returned;
    }
};

// Each case with membarrier, as on this machine, and with the full fences
// of a kernel without it.
class ForkGateTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Longer than any bound below: no case passes by the limit running out.
        pinlark::binding::forkgate::setWaitLimits(60s, 60s);
        JNIEnv* env = vm().attachCurrentAsJavaThread();
        jclass local = vm().localRef(target);
        pinlark::binding::setIrqTarget(env, local);
        env->DeleteLocalRef(local);
        std::thread(report, 1).join();  // the first interrupt installs the gate's fork handlers
        pinlark::binding::forkgate::setFencesOnly(GetParam());
        caught = vm().forksCatchingANativeThreadInside();
        callsDuringFork = vm().nativeCallsDuringFork();
    }
    void TearDown() override {
        pinlark::binding::forkgate::setWaitLimits(2000ms, 2000ms);
        pinlark::binding::forkgate::setFencesOnly(false);
    }

    void expectNoneCaught() {
        EXPECT_EQ(vm().forksCatchingANativeThreadInside(), caught) << "a fork caught an upcall";
        EXPECT_EQ(vm().nativeCallsDuringFork(), callsDuringFork) << "an interrupt reached the JVM during a fork";
    }

    fakejni::FakeClass target{"Target"};
    fakejni::FakeClass childTarget{"ChildTarget"};
    Holder holder;
    int caught = 0;
    int callsDuringFork = 0;
};

TEST_P(ForkGateTest, ForkWaitsUntilEveryInterruptInsideItsUpcallHasLeft) {
    struct Case {
        const char* what;
        int threads;
        bool nested;  // held in an interrupt reported inside another on its thread
    };
    for (const Case& c : {Case{"one interrupt", 1, false}, Case{"three threads at once", 3, false},
                          Case{"one inside another", 1, true}}) {
        SCOPED_TRACE(c.what);
        std::atomic<int> depth{0};
        target.body = [&](int, int) {
            if (c.nested && depth.fetch_add(1) == 0) {
                report(2);
                return;
            }
            holder.stay();
        };
        holder.hold();
        std::vector<std::thread> reporters;
        for (int t = 0; t < c.threads; ++t) reporters.emplace_back([&depth] {
            report(2);
        });
        ASSERT_TRUE(holder.waitInside(c.threads));

        Fork fork;
        fork.start(childTarget);
        // A fork that does not wait is done well within this.
        const bool returnedWhileInside = fork.returnsWithin(300ms);
        holder.letGo();
        for (std::thread& t : reporters) t.join();
        fork.thread.join();
        EXPECT_FALSE(returnedWhileInside);
        EXPECT_EQ(fork.child, 0) << "-1: hung; 7: no interrupt in the child";
        expectNoneCaught();
    }
}

// On a thread that has reported before: a new one would wait for the
// registration lock, which a fork holds, before it comes near the JVM.
TEST_P(ForkGateTest, InterruptArrivingDuringAForkWaitsUntilItIsDone) {
    std::promise<void> first, again;
    std::thread late([&first, &again] {
        report(4);
        first.set_value();
        again.get_future().wait();
        report(4);
    });
    first.get_future().wait();
    vm().holdNextFork();
    Fork fork;
    fork.start(childTarget);
    ASSERT_TRUE(vm().waitForkHeld());

    const size_t before = vm().upcalls().size();
    again.set_value();
    // One that does not wait reaches its upcall well within this.
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    while (vm().upcalls().size() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const bool upcallDuringFork = vm().upcalls().size() != before;
    vm().releaseFork();
    late.join();
    fork.thread.join();
    EXPECT_FALSE(upcallDuringFork);
    EXPECT_EQ(vm().upcalls().size(), before + 1) << "the interrupt was lost";
    EXPECT_EQ(fork.child, 0);
    expectNoneCaught();
}

// On the interrupt thread itself, one and two interrupts deep; then a fork
// from another thread finds no pass of that thread left over.
TEST_P(ForkGateTest, ForkFromInsideAHandlerDoesNotWaitForItself) {
    for (int forkDepth : {1, 2}) {
        SCOPED_TRACE(forkDepth);
        std::atomic<int> depth{0};
        std::atomic<int> child{forkedchild::kForkFailed};
        target.body = [&](int, int) {
            if (depth.fetch_add(1) + 1 < forkDepth) {
                report(5);
                return;
            }
            fakejni::Vm::NativeMethod native;  // wrapperForkSet
            child = forkedchild::runInChild([] { return 0; });
        };
        auto done = std::async(std::launch::async, [] { report(5); });
        // The limit is 60 s: a fork waiting for its own thread stays past this.
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the fork waited for itself";
        EXPECT_EQ(child, 0);

        target.body = nullptr;
        Fork fork;
        fork.start(childTarget);
        ASSERT_TRUE(fork.returnsWithin(10s)) << "a pass of the handler's thread was left over";
        fork.thread.join();
        EXPECT_EQ(fork.child, 0);
    }
    expectNoneCaught();
}

// Each waits for the other's upcall, unless a fork counts its own thread
// out before it waits for its turn.
TEST_P(ForkGateTest, HandlersOnTwoThreadsForkingAtOnceBothGoOn) {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    std::atomic<int> children{0};
    target.body = [&](int, int) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            changed.wait_for(lock, 5s, [&] { return inside == 2; });  // both inside, then both fork
        }
        fakejni::Vm::NativeMethod native;  // wrapperForkSet
        if (forkedchild::runInChild([] { return 0; }) == 0) ++children;
    };
    auto a = std::async(std::launch::async, [] { report(8); });
    auto b = std::async(std::launch::async, [] { report(9); });
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready) << "the forks waited for each other";
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready) << "the forks waited for each other";
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(children, 2);
    expectNoneCaught();
}

// A handler that never returns must not block fork for good: past the limit
// the fork goes on, as it did before there was a gate.
TEST_P(ForkGateTest, HandlerThatDoesNotReturnHoldsAForkUpOnlyForTheLimit) {
    pinlark::binding::forkgate::setWaitLimits(100ms, 60s);
    target.body = [this](int, int) { holder.stay(); };
    holder.hold();
    std::thread stuck(report, 6);
    ASSERT_TRUE(holder.waitInside(1));
    Fork fork;
    fork.start(childTarget);
    const bool returned = fork.returnsWithin(10s);
    holder.letGo();
    stuck.join();
    fork.thread.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(fork.child, 0);
}

// A handler blocked past the fork's limit, and an interrupt on a second
// thread: the fork gives up on the first and goes on, and the second must
// not enter the JVM while it does, whether it came while the fork waited
// for the first or after the fork had given up. Only the fork gives up on
// a clock while the two wait: the pass's own limit starts once the fork
// has stopped waiting, even when it is the shorter, and past it the
// interrupt is refused, never let in.
TEST_P(ForkGateTest, InterruptBesideABlockedHandlerNeverEntersWhileTheForkGoesOn) {
    struct Case {
        const char* what;
        bool whileForkWaits;  // else once the fork has given up and is held in progress
        std::chrono::milliseconds forkLimit, passLimit;
        std::chrono::milliseconds held;  // the fork in progress, at most (a refused one returns)
        bool delivered;  // after the fork; else refused
    };
    for (const Case& c : {Case{"arrives while the fork waits", true, 100ms, 60s, 1s, true},
                          Case{"arrives once the fork has given up", false, 100ms, 60s, 1s, true},
                          Case{"the pass's limit the shorter", true, 1500ms, 1s, 0ms, true},
                          Case{"fork held past the pass's limit", true, 100ms, 100ms, 10s, false}}) {
        SCOPED_TRACE(c.what);
        pinlark::binding::forkgate::setWaitLimits(c.forkLimit, c.passLimit);
        const unsigned refusedBefore = pinlark::binding::forkgate::refusedPasses();
        std::atomic<int> secondUpcalls{0};
        target.body = [&](int pin, int) {
            if (pin == 6) holder.stay();
            if (pin == 7) ++secondUpcalls;
        };
        holder.hold();
        std::thread stuck(report, 6);
        ASSERT_TRUE(holder.waitInside(1));
        // Reports once first: a new thread would wait for the registration
        // lock, which the fork holds, before it comes near the gate.
        std::promise<void> first, again;
        std::atomic<bool> secondDone{false};
        std::thread second([&] {
            report(7);
            first.set_value();
            again.get_future().wait();
            report(7);
            secondDone = true;
        });
        first.get_future().wait();
        const int upcallsBefore = secondUpcalls;

        vm().holdNextFork();
        Fork fork;
        fork.start(childTarget);
        if (c.whileForkWaits) {
            const auto closedBy = std::chrono::steady_clock::now() + 5s;
            while (!pinlark::binding::forkgate::forkUnderWay() && std::chrono::steady_clock::now() < closedBy) {
                std::this_thread::yield();
            }
            ASSERT_TRUE(pinlark::binding::forkgate::forkUnderWay());
            again.set_value();
        }
        ASSERT_TRUE(vm().waitForkHeld()) << "the fork did not give up on the blocked handler";
        if (!c.whileForkWaits) again.set_value();
        // One that enters during the fork does so well within a second (its
        // limit from its arrival); one that is refused returns.
        const auto deadline = std::chrono::steady_clock::now() + c.held;
        while (secondUpcalls == upcallsBefore && !secondDone && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        const int upcallsDuringFork = secondUpcalls - upcallsBefore;
        const bool returnedDuringFork = secondDone;
        vm().releaseFork();
        second.join();
        fork.thread.join();
        holder.letGo();
        stuck.join();
        EXPECT_EQ(upcallsDuringFork, 0) << "the second interrupt entered while the fork went on";
        EXPECT_EQ(vm().nativeCallsDuringFork(), callsDuringFork) << "an interrupt reached the JVM during a fork";
        EXPECT_EQ(returnedDuringFork, !c.delivered) << "refused, or not, during the fork";
        EXPECT_EQ(secondUpcalls - upcallsBefore, c.delivered ? 1 : 0) << "delivered after the fork, or not at all";
        EXPECT_EQ(pinlark::binding::forkgate::refusedPasses() - refusedBefore, c.delivered ? 0u : 1u)
            << "a refused pass counted, and only that";
        EXPECT_EQ(fork.child, 0);
        callsDuringFork = vm().nativeCallsDuringFork();
    }
}

INSTANTIATE_TEST_SUITE_P(Barrier, ForkGateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FencesOnly" : "Membarrier";
                         });

}  // namespace
