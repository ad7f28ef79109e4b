// The target class of interrupts while registrations replace it: a
// reference an interrupt is using must stay alive until the interrupt is
// done, and replaced ones must not pile up. The JNI environment here keeps
// every reference it hands out, deleted ones marked dead, so a use after
// delete shows as a dead reference instead of a crash.
#include "IrqTarget.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Ref {
    int object;
    bool global;
    bool live;
};

class Jni {
public:
    static Jni& instance() {
        static Jni* jni = new Jni();
        return *jni;
    }

    JNIEnv* env() { return &env_; }

    jclass localClass(int object) { return static_cast<jclass>(make(object, false)); }
    void deleteLocal(jobject ref) { release(ref, false); }

    bool live(jobject ref) {
        std::lock_guard<std::mutex> lock(mutex_);
        return asRef(ref)->live;
    }
    int object(jobject ref) {
        std::lock_guard<std::mutex> lock(mutex_);
        return asRef(ref)->object;
    }
    int liveGlobals() { return count(true); }
    int liveLocals() { return count(false); }
    int misuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return misuses_;
    }

private:
    Jni() {
        invoke_.GetEnv = [](JavaVM*, void** env, jint) -> jint {
            *env = instance().env();
            return JNI_OK;
        };
        native_.GetJavaVM = [](JNIEnv*, JavaVM** vm) -> jint {
            *vm = &instance().vm_;
            return JNI_OK;
        };
        native_.NewGlobalRef = [](JNIEnv*, jobject ref) { return instance().copy(ref, true); };
        native_.NewLocalRef = [](JNIEnv*, jobject ref) { return instance().copy(ref, false); };
        native_.DeleteGlobalRef = [](JNIEnv*, jobject ref) { instance().release(ref, true); };
        native_.DeleteLocalRef = [](JNIEnv*, jobject ref) { instance().release(ref, false); };
        vm_.functions = &invoke_;
        env_.functions = &native_;
    }

    static Ref* asRef(jobject ref) { return reinterpret_cast<Ref*>(ref); }

    jobject make(int object, bool global) {
        std::lock_guard<std::mutex> lock(mutex_);
        refs_.push_back(Ref{object, global, true});
        return reinterpret_cast<jobject>(&refs_.back());
    }
    jobject copy(jobject ref, bool global) {
        if (ref == nullptr) return nullptr;
        int object;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!asRef(ref)->live) {
                ++misuses_;
                return nullptr;
            }
            object = asRef(ref)->object;
        }
        return make(object, global);
    }
    void release(jobject ref, bool global) {
        std::lock_guard<std::mutex> lock(mutex_);
        Ref* r = asRef(ref);
        if (!r->live || r->global != global) {
            ++misuses_;
            return;
        }
        r->live = false;
    }
    int count(bool global) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Ref& r : refs_) n += r.live && r.global == global;
        return n;
    }

    JavaVM vm_{};
    JNIEnv env_{};
    JNIInvokeInterface_ invoke_{};
    JNINativeInterface_ native_{};
    std::mutex mutex_;
    std::deque<Ref> refs_;  // never shrinks: deleted references stay to be checked
    int misuses_ = 0;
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

struct InUse {
    JNIEnv* env = nullptr;
    jclass cls = nullptr;
};

InUse enter() {
    InUse use;
    use.env = enterIrqTarget(&use.cls);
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
        leaveIrqTarget(use.env, use.cls);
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
    leaveIrqTarget(inner.env, inner.cls);
    registerClass(3);
    EXPECT_TRUE(jni().live(outer.cls));
    EXPECT_EQ(jni().object(outer.cls), 1);
    leaveIrqTarget(outer.env, outer.cls);
    expectSettled();
    EXPECT_FALSE(jni().live(outer.cls));
}

// More threads inside an interrupt at once than the binding has slots for.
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
            leaveIrqTarget(uses[t].env, uses[t].cls);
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

// A thread that ends gives its slot back: many short-lived interrupt
// threads in turn never need a local reference.
TEST_F(IrqTargetTest, SlotsOfEndedThreadsGoToLaterOnes) {
    registerClass(1);
    for (int t = 0; t < 40; ++t) {
        int localsInside = -1;
        std::thread([&] {
            const InUse use = enter();
            localsInside = jni().liveLocals();
            leaveIrqTarget(use.env, use.cls);
        }).join();
        EXPECT_EQ(localsInside, localsBefore) << "thread " << t;
    }
    expectSettled();
}

}  // namespace
