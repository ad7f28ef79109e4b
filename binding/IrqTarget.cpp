// Each interrupt thread calls the JVM with a global reference of its own to
// the target class, checked against the target's generation on every
// interrupt: one atomic load while the target stays the same, which is the
// normal case, since only a registration from another class changes it.
// A thread whose copy is out of date refreshes it under the registration
// lock. The shared reference is only ever touched under that lock, so it
// can be replaced and deleted at once; a thread's copy only by its owner,
// and only changed under the lock, so it lives exactly as long as that
// thread uses it. Live references:
// the target, one per thread that has reported, and one being replaced.
//
// The same lock makes a fork safe: taken before the fork, released on both
// sides after it. In the child the only thread is the one that forked, so
// the copies of every other thread go to be deleted by the next thread
// with a JNIEnv to hand.
//
// The lock keeps a fork out of our own bookkeeping; the fork gate keeps it
// out of the JVM calls of our threads: an interrupt is a pass from entering
// to leaving, attach, lookup, upcall and reference work included. The
// gate's fork handlers are installed at the first interrupt, after the GPIO
// library has set up its own: handlers installed later run earlier before a
// fork, so the gate waits for upcalls before any library lock an upcall may
// need is taken for the fork.
#include "IrqTarget.h"

#include "ForkGate.h"
#include "JniThread.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace pinlark::binding {
namespace {

using detail::targetGeneration;
using detail::ThreadTarget;
using detail::threadKey;

std::atomic<JavaVM*> gpioAccessJavaVm{nullptr};

pthread_mutex_t registrationMutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by registrationMutex, as are the two lists below.
jclass gpioAccessClass = nullptr;  // a global reference; replaced, never cleared
ThreadTarget* threads = nullptr;  // of live threads
ThreadTarget* orphans = nullptr;  // of ended threads: their copies still to delete

struct Lock {
    Lock() { pthread_mutex_lock(&registrationMutex); }
    ~Lock() { pthread_mutex_unlock(&registrationMutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

void push(ThreadTarget*& list, ThreadTarget* t) {
    t->prev = nullptr;
    t->next = list;
    if (list != nullptr) list->prev = t;
    list = t;
}

void unlink(ThreadTarget*& list, ThreadTarget* t) {
    if (t->prev != nullptr) t->prev->next = t->next;
    else list = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
}

// Caller holds the lock.
void deleteOrphans(JNIEnv* env) {
    while (orphans != nullptr) {
        ThreadTarget* t = orphans;
        unlink(orphans, t);
        if (t->copy != nullptr) env->DeleteGlobalRef(t->copy);
        delete t;
    }
}

bool threadKeyMade = false;

// Runs when a thread that has reported ends. A JVM thread is detached by
// then; its copy waits for the next registration.
void forgetThread(void* value) {
    auto* t = static_cast<ThreadTarget*>(value);
    JavaVM* vm = gpioAccessJavaVm.load(std::memory_order_acquire);
    void* env = nullptr;
    forkgate::enterAtExit(t->gate);
    const bool attached = vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK;
    Lock lock;
    unlink(threads, t);  // and so out of a fork's sight: the pass may end after it
    if (t->copy != nullptr && attached) static_cast<JNIEnv*>(env)->DeleteGlobalRef(t->copy);
    forkgate::leave(t->gate);
    if (t->copy == nullptr || attached) {
        delete t;
    } else {
        push(orphans, t);
    }
}

void lockForFork() { pthread_mutex_lock(&registrationMutex); }
void unlockInParent() { pthread_mutex_unlock(&registrationMutex); }

// Nothing here frees memory or calls the JVM: the child's C library and
// JVM are only just out of the fork.
void unlockInChild() {
    const void* own = threadKeyMade ? pthread_getspecific(threadKey) : nullptr;
    for (ThreadTarget* t = threads; t != nullptr;) {
        ThreadTarget* next = t->next;
        if (t != own) {
            unlink(threads, t);
            push(orphans, t);
        }
        t = next;
    }
    pthread_mutex_unlock(&registrationMutex);
}

// The forking thread's slot: it has passes of its own if it forks from a
// handler.
forkgate::Slot* ownGate() {
    if (!threadKeyMade) return nullptr;
    auto* t = static_cast<ThreadTarget*>(pthread_getspecific(threadKey));
    return t != nullptr ? &t->gate : nullptr;
}

bool passUnderWay(const forkgate::Slot* own) {
    Lock lock;
    if (forkgate::sharedBusy()) return true;
    for (const ThreadTarget* t = threads; t != nullptr; t = t->next) {
        if (&t->gate != own && forkgate::busy(t->gate)) return true;
    }
    return false;
}

// Runs before lockForFork, which then takes the lock for the fork itself.
// Every thread with a slot is in `threads`, and one that joins the list
// after a look sees the fork under way once it takes the lock.
void gateBeforeFork() { forkgate::beforeFork(ownGate(), passUnderWay); }
void gateInParent() { forkgate::afterForkInParent(ownGate()); }
void gateInChild() { forkgate::afterForkInChild(ownGate()); }

pthread_once_t gateOnce = PTHREAD_ONCE_INIT;
void installGate() {
    forkgate::install();
    pthread_atfork(gateBeforeFork, gateInParent, gateInChild);
}

pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;

// Before the lock is first taken, so that no fork can catch it held
// without the handlers in place.
void setUp() {
    threadKeyMade = pthread_key_create(&threadKey, forgetThread) == 0;
    pthread_atfork(lockForFork, unlockInParent, unlockInChild);
}

// The calling thread's state, made on its first interrupt; null if that
// fails, and then every interrupt takes the slow way.
ThreadTarget* threadTarget() {
    if (!threadKeyMade) return nullptr;
    if (void* t = pthread_getspecific(threadKey)) return static_cast<ThreadTarget*>(t);
    auto* t = new (std::nothrow) ThreadTarget();
    if (t == nullptr) return nullptr;
    if (pthread_setspecific(threadKey, t) != 0) {
        delete t;
        return nullptr;
    }
    Lock lock;
    push(threads, t);
    return t;
}

// The target changed since this thread's last interrupt, or it has none.
jclass refresh(JNIEnv* env, ThreadTarget* t) {
    Lock lock;
    deleteOrphans(env);
    if (gpioAccessClass == nullptr) return nullptr;
    if (t == nullptr || t->depth > 0) {
        // Reported inside another interrupt on this thread, whose class must
        // outlive it: this one makes do with a local reference.
        return static_cast<jclass>(env->NewLocalRef(gpioAccessClass));
    }
    if (t->copy != nullptr) env->DeleteGlobalRef(t->copy);
    t->copy = static_cast<jclass>(env->NewGlobalRef(gpioAccessClass));
    t->generation = t->copy != nullptr ? targetGeneration.load(std::memory_order_relaxed) : 0;
    if (t->copy != nullptr) ++t->depth;
    return t->copy;
}

}  // namespace

void setIrqTarget(JNIEnv* env, jclass cls) {
    pthread_once(&setUpOnce, setUp);
    if (gpioAccessJavaVm.load(std::memory_order_acquire) == nullptr) {
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK) gpioAccessJavaVm.store(vm, std::memory_order_release);
    }
    Lock lock;
    deleteOrphans(env);
    if (gpioAccessClass != nullptr && env->IsSameObject(gpioAccessClass, cls)) return;
    auto ref = static_cast<jclass>(env->NewGlobalRef(cls));
    if (ref == nullptr) return;  // out of memory: the old target stays
    if (gpioAccessClass != nullptr) env->DeleteGlobalRef(gpioAccessClass);
    gpioAccessClass = ref;
    unsigned next = targetGeneration.load(std::memory_order_relaxed) + 1;
    if (next == 0) next = 1;
    targetGeneration.store(next, std::memory_order_release);
}

namespace detail {

std::atomic<JavaVM*> irqVm{nullptr};
// Written under the lock each time gpioAccessClass changes; read without
// it. Never 0 once a class is the target. Wrapping around would need 2^32
// changes of class between two interrupts of one thread.
std::atomic<unsigned> targetGeneration{0};
// The thread's state is kept in a pthread key, not in thread_local
// storage: the JVM dlopen()s us, and no TLS of ours means no TLS the
// board's C library must find room for then.
pthread_key_t threadKey;

bool enterRest(IrqTargetUse& use, ThreadTarget* t, JNIEnv* env) {
    if (env == nullptr) {
        forkgate::leave(t->gate);
        return false;
    }
    jclass ref = refresh(env, t);
    if (ref == nullptr) {
        forkgate::leave(t->gate);
        return false;
    }
    use = IrqTargetUse{env, ref, ref == t->copy ? t : nullptr, t};
    return true;
}

bool enterFirst(IrqTargetUse& use) {
    JavaVM* vm = gpioAccessJavaVm.load(std::memory_order_acquire);
    if (vm == nullptr) return false;
    pthread_once(&gateOnce, installGate);
    // From now on the interrupt path goes the short way.
    if (threadKeyMade && targetGeneration.load(std::memory_order_acquire) != 0) {
        irqVm.store(vm, std::memory_order_release);
    }
    ThreadTarget* t = threadTarget();
    if (t == nullptr) {
        // Without a state of its own (out of memory) the thread passes the
        // gate on the shared count: a fork from its handler waits out the
        // gate's limit.
        if (!forkgate::enterShared()) return false;  // refused
        JNIEnv* env = attachedEnv(vm);
        jclass ref = env != nullptr ? refresh(env, nullptr) : nullptr;
        if (ref == nullptr) {
            forkgate::leaveShared();
            return false;
        }
        use = IrqTargetUse{env, ref, nullptr, nullptr};
        return true;
    }
    if (!forkgate::enter(t->gate)) return false;  // refused
    JNIEnv* env = attachedEnv(vm);
    const unsigned now = targetGeneration.load(std::memory_order_acquire);
    if (env != nullptr && t->generation == now && now != 0) {
        ++t->depth;
        use = IrqTargetUse{env, t->copy, t, t};
        return true;
    }
    return enterRest(use, t, env);
}

// Under the lock, so that no fork finds the copy deleted but still in place.
void dropReplaced(JNIEnv* env, ThreadTarget* t) {
    Lock lock;
    env->DeleteGlobalRef(t->copy);
    t->copy = nullptr;
    t->generation = 0;
}

// A local reference, made inside another interrupt or without a state of
// the thread's own.
void leaveRest(const IrqTargetUse& use) {
    use.env->DeleteLocalRef(use.cls);
    auto* t = static_cast<ThreadTarget*>(use.thread);
    if (t != nullptr) {
        forkgate::leave(t->gate);
    } else {
        forkgate::leaveShared();
    }
}

}  // namespace detail

}  // namespace pinlark::binding
