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

struct ThreadTarget {
    jclass copy = nullptr;    // a global reference to the target of `generation`
    unsigned generation = 0;  // 0: no copy
    int depth = 0;            // interrupts on this thread using copy right now
    forkgate::Slot gate;      // its interrupts' passes through the fork gate
    ThreadTarget* prev = nullptr;  // in `threads` or `orphans`
    ThreadTarget* next = nullptr;
};

std::atomic<JavaVM*> gpioAccessJavaVm{nullptr};

pthread_mutex_t registrationMutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by registrationMutex, as are the two lists below.
jclass gpioAccessClass = nullptr;  // a global reference; replaced, never cleared
// Written under the lock each time gpioAccessClass changes; read without
// it. Never 0 once a class is the target. Wrapping around would need 2^32
// changes of class between two interrupts of one thread.
std::atomic<unsigned> targetGeneration{0};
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

// The thread's state is kept in a pthread key, not in thread_local
// storage: the JVM dlopen()s us, and no TLS of ours means no TLS the
// board's C library must find room for then.
pthread_key_t threadKey;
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
std::atomic<bool> gateInstalled{false};  // spares the interrupt path a call of pthread_once
void installGate() {
    forkgate::install();
    pthread_atfork(gateBeforeFork, gateInParent, gateInChild);
    gateInstalled.store(true, std::memory_order_release);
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

void leaveGate(ThreadTarget* t) {
    if (t != nullptr) {
        forkgate::leave(t->gate);
    } else {
        forkgate::leaveShared();
    }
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

bool enterIrqTarget(IrqTargetUse& use) {
    JavaVM* vm = gpioAccessJavaVm.load(std::memory_order_acquire);
    if (vm == nullptr) return false;
    if (!gateInstalled.load(std::memory_order_acquire)) pthread_once(&gateOnce, installGate);
    // Without a state of its own (out of memory) the thread passes the
    // gate on the shared count: a fork from its handler waits out the
    // gate's limit.
    ThreadTarget* t = threadTarget();
    if (!(t != nullptr ? forkgate::enter(t->gate) : forkgate::enterShared())) return false;  // refused
    JNIEnv* env = attachedEnv(vm);
    if (env == nullptr) {
        leaveGate(t);
        return false;
    }

    const unsigned now = targetGeneration.load(std::memory_order_acquire);
    if (t != nullptr && t->generation == now && now != 0) {
        ++t->depth;
        use = IrqTargetUse{env, t->copy, t, t};
        return true;
    }
    jclass ref = refresh(env, t);
    if (ref == nullptr) {
        leaveGate(t);
        return false;
    }
    use = IrqTargetUse{env, ref, ref == (t != nullptr ? t->copy : nullptr) ? t : nullptr, t};
    return true;
}

void leaveIrqTarget(const IrqTargetUse& use) {
    auto* t = static_cast<ThreadTarget*>(use.own);
    if (t == nullptr) {
        use.env->DeleteLocalRef(use.cls);
    } else if (--t->depth == 0 &&
               t->generation != targetGeneration.load(std::memory_order_acquire)) {
        // Replaced meanwhile: the old class need not wait for this thread's
        // next interrupt to go. Under the lock, so that no fork finds the
        // copy deleted but still in place.
        Lock lock;
        use.env->DeleteGlobalRef(t->copy);
        t->copy = nullptr;
        t->generation = 0;
    }
    leaveGate(static_cast<ThreadTarget*>(use.thread));
}

}  // namespace pinlark::binding
