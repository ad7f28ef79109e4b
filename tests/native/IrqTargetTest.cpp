// The target class of interrupts while registrations replace it: a
// reference an interrupt is using must stay alive until the interrupt is
// done, and replaced ones must not pile up. The fake JNI keeps every
// reference it hands out, deleted ones marked dead, so a use after delete
// shows as a dead reference (and a misuse) instead of a crash.
#include "IrqTarget.h"

#include "FakeJni.h"
#include "ForkedChild.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The test's classes, by number: a reference's number is its class's.
class Jni {
public:
    static Jni& instance() {
        static Jni* jni = new Jni();  // never destroyed: threads may outlive main
        return *jni;
    }

    JNIEnv* env() { return vm().attachCurrentAsJavaThread(); }

    jclass localClass(int object) {
        std::lock_guard<std::mutex> lock(mutex_);
        fakejni::FakeClass& cls = classes_[object];
        cls.name = std::to_string(object);
        return vm().localRef(cls);
    }
    void deleteLocal(jobject ref) { env()->DeleteLocalRef(ref); }

    bool live(jobject ref) { return vm().live(ref); }
    int object(jobject ref) {
        const fakejni::FakeClass* cls = vm().classOf(ref);
        return cls == nullptr ? -1 : std::stoi(cls->name);
    }
    int liveGlobals() { return vm().liveGlobalRefs(); }
    int liveLocals() { return vm().liveLocalRefs(); }
    int misuses() { return vm().misuses(); }

    using Hold = fakejni::Vm::Hold;
    void holdNext(Hold call) { vm().holdNext(call); }
    void newHold() { vm().newHold(); }
    bool waitHolding() { return vm().waitHolding(); }
    void release() { vm().releaseHold(); }

private:
    static fakejni::Vm& vm() { return fakejni::Vm::instance(); }

    std::mutex mutex_;
    std::map<int, fakejni::FakeClass> classes_;  // a map keeps each one in place
};

using pinlark::binding::enterIrqTarget;
using pinlark::binding::leaveIrqTarget;

// As the JVM calls the registering native: with a local reference it
// deletes once the native returns.
void registerClass(int object) {
    Jni& jni = Jni::instance();
    jclass local = jni.localClass(object);
    pinlark::binding::setIrqTarget(jni.env(), local);
    jni.deleteLocal(local);
}

using InUse = pinlark::binding::IrqTargetUse;

InUse enter() {
    InUse use;
    if (!enterIrqTarget(use)) use.env = nullptr;
    return use;
}

class IrqTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerClass(100);  // whatever an earlier test left in use is replaced
        globalsBefore = jni().liveGlobals();
        localsBefore = jni().liveLocals();
        misusesBefore = jni().misuses();
    }
    void expectSettled() {
        registerClass(100);  // nothing in use now: every replaced reference goes
        EXPECT_EQ(jni().liveGlobals(), 1);
        EXPECT_EQ(jni().liveLocals(), localsBefore);
        EXPECT_EQ(jni().misuses(), misusesBefore);
    }
    static Jni& jni() { return Jni::instance(); }

    int globalsBefore = 0;
    int localsBefore = 0;
    int misusesBefore = 0;
};

TEST_F(IrqTargetTest, ReplacedClassStaysAliveUntilTheInterruptUsingItEnds) {
    for (int replacements : {1, 8, 9, 50}) {
        registerClass(1);
        const InUse use = enter();
        ASSERT_NE(use.env, nullptr);
        ASSERT_EQ(jni().object(use.cls), 1);
        for (int i = 0; i < replacements; ++i) {
            registerClass(2 + i % 2);  // also from inside the interrupt, as a listener may
            ASSERT_TRUE(jni().live(use.cls)) << "after " << i + 1 << " of " << replacements;
            // Only the one in use is kept beside the current one.
            EXPECT_LE(jni().liveGlobals(), 2) << replacements;
        }
        leaveIrqTarget(use);
        registerClass(1);
        EXPECT_FALSE(jni().live(use.cls)) << replacements;
    }
    expectSettled();
}

TEST_F(IrqTargetTest, InterruptReportedInsideAnotherKeepsTheOuterOnesClass) {
    registerClass(1);
    const InUse outer = enter();
    registerClass(2);
    const InUse inner = enter();
    ASSERT_EQ(jni().object(inner.cls), 2);
    leaveIrqTarget(inner);
    registerClass(3);
    EXPECT_TRUE(jni().live(outer.cls));
    EXPECT_EQ(jni().object(outer.cls), 1);
    leaveIrqTarget(outer);
    expectSettled();
    EXPECT_FALSE(jni().live(outer.cls));
}

// Many threads inside an interrupt at once, each on its own copy.
TEST_F(IrqTargetTest, EveryThreadInsideAnInterruptKeepsItsClassWhileOthersReplaceIt) {
    constexpr int kThreads = 12;
    registerClass(1);
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
    std::vector<InUse> uses(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uses[t] = enter();
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            lock.unlock();
            leaveIrqTarget(uses[t]);
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered == kThreads; });
    }
    for (int i = 0; i < 20; ++i) registerClass(2 + i % 2);
    for (const InUse& use : uses) {
        ASSERT_NE(use.env, nullptr);
        EXPECT_TRUE(jni().live(use.cls));
        EXPECT_EQ(jni().object(use.cls), 1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    expectSettled();
}

// Many short-lived interrupt threads in turn: none needs a local
// reference, and each one's copy goes when it ends.
TEST_F(IrqTargetTest, EndedThreadsLeaveNoReferenceBehind) {
    registerClass(1);
    const int globals = jni().liveGlobals();
    for (int t = 0; t < 40; ++t) {
        int localsInside = -1;
        std::thread([&] {
            const InUse use = enter();
            localsInside = jni().liveLocals();
            leaveIrqTarget(use);
        }).join();
        EXPECT_EQ(localsInside, localsBefore) << "thread " << t;
        EXPECT_EQ(jni().liveGlobals(), globals) << "thread " << t;
    }
    expectSettled();
}

TEST_F(IrqTargetTest, RegisteringTheTargetClassAgainChangesNothing) {
    registerClass(1);
    std::thread([&] {  // its copy goes with it
        InUse use = enter();
        ASSERT_NE(use.env, nullptr);
        leaveIrqTarget(use);
        const jclass copy = use.cls;
        const int globals = jni().liveGlobals();
        for (int i = 0; i < 5; ++i) registerClass(1);  // each time a new local reference to it
        EXPECT_EQ(jni().liveGlobals(), globals);
        use = enter();
        EXPECT_EQ(use.cls, copy);  // the thread's copy is still current
        leaveIrqTarget(use);
    }).join();
    expectSettled();
}

// A fork while another thread is inside the binding, holding what a
// registration or an interrupt holds while it makes or drops a reference:
// the child must register and take an interrupt all the same, and the
// copies of the threads it lacks must go, each exactly once.
TEST_F(IrqTargetTest, ChildForkedWhileAnotherThreadChangesTheTargetWorks) {
    using Hold = Jni::Hold;
    struct Case {
        const char* holder;
        Hold call;
        std::function<void()> run;
    };
    std::atomic<bool> forked{false};
    const Case cases[] = {
        {"a registration", Hold::NewGlobal, [] { registerClass(7); }},
        {"an interrupt refreshing its copy", Hold::NewGlobal,
         [&forked] {
             const InUse use = enter();
             if (use.env != nullptr) leaveIrqTarget(use);
             // Alive with its copy at the fork: the child has to drop it.
             while (!forked) std::this_thread::yield();
         }},
        {"an interrupt dropping its replaced copy", Hold::DeleteGlobal,
         [&forked] {
             const InUse use = enter();
             registerClass(8);  // from inside, as a listener may
             jni().holdNext(Hold::DeleteGlobal);
             if (use.env != nullptr) leaveIrqTarget(use);
             while (!forked) std::this_thread::yield();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        registerClass(6);
        jni().newHold();
        if (c.call == Hold::NewGlobal) jni().holdNext(c.call);
        std::thread holder(c.run);
        ASSERT_TRUE(jni().waitHolding());

        forked = false;
        pid_t child = -1;
        std::thread forker([&] {
            child = forkedchild::forkRunning([] {
                const int misuses = jni().misuses();
                registerClass(9);
                if (jni().liveGlobals() != 1) return 3;  // no copy of a thread that is gone
                if (jni().misuses() != misuses) return 6;  // none deleted twice
                const InUse use = enter();
                if (use.env == nullptr) return 4;
                const int object = jni().object(use.cls);
                leaveIrqTarget(use);
                return object == 9 ? 0 : 5;
            });
            forked = true;
        });
        // A fork that waits for the holder is what makes the child safe; one
        // made meanwhile copies the holder's state half-changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!forked && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        jni().release();
        forker.join();
        holder.join();
        ASSERT_GT(child, 0);
        EXPECT_EQ(forkedchild::waitFor(child), 0) << "-1: hung; 3: copies left; 4, 5: no interrupt; 6: misused";
    }
    expectSettled();
}

}  // namespace
