// Where interrupts go: the JVM and the Java class of the latest interrupt
// registration, kept so that the library's interrupt thread can use them
// long after the registering native call has returned.
#ifndef PINLARK_BINDING_IRQTARGET_H
#define PINLARK_BINDING_IRQTARGET_H

#include "ForkGate.h"
#include "JniThread.h"

#include <jni.h>
#include <pthread.h>

#include <atomic>

namespace pinlark::binding {

// Called on the registering Java thread: keeps env's JavaVM and a global
// reference to cls, replacing the class of any earlier registration. A
// class that is already the target is kept as it is.
void setIrqTarget(JNIEnv* env, jclass cls);

// What one interrupt uses, from enterIrqTarget to leaveIrqTarget.
struct IrqTargetUse {
    JNIEnv* env = nullptr;  // the reporting thread's
    jclass cls = nullptr;   // the target class
    void* own = nullptr;    // the thread's state, when cls is its own copy
    void* thread = nullptr; // the thread's state, if it has one
};

// Called on the thread that reports an interrupt. Gives that thread's
// JNIEnv (attaching the thread to the JVM, as a daemon, the first time)
// and a reference to the current target class, valid until the same
// thread calls leaveIrqTarget(use); a registration meanwhile replaces the
// target but keeps this reference alive. Returns false, with nothing to
// leave, when no target is registered or the thread cannot be attached.
// From entering to leaving the thread is inside the fork gate: a fork
// waits until it leaves, and it waits to enter while a fork is under way.
inline bool enterIrqTarget(IrqTargetUse& use);

// Ends the use begun by enterIrqTarget on this thread.
inline void leaveIrqTarget(const IrqTargetUse& use);

// The interrupt path's usual case inline, the rest out of line in
// IrqTarget.cpp: a call each way cost more than the fork gate's pass.
namespace detail {

// One interrupt thread's state, made on its first interrupt.
struct ThreadTarget {
    jclass copy = nullptr;    // a global reference to the target of `generation`
    unsigned generation = 0;  // 0: no copy
    int depth = 0;            // interrupts on this thread using copy right now
    forkgate::Slot gate;      // its interrupts' passes through the fork gate
    ThreadTarget* prev = nullptr;  // in the list of live threads, or of ended ones
    ThreadTarget* next = nullptr;
};

// The JVM, for the interrupt path: set only once the gate's fork handlers
// are in place and a class is the target, so one load tells both.
extern std::atomic<JavaVM*> irqVm;
// Changed under the registration lock each time the target class changes;
// never 0 once irqVm is set.
extern std::atomic<unsigned> targetGeneration;
extern pthread_key_t threadKey;  // valid once irqVm is set

// Every case but the usual one: the first interrupt, a thread without its
// state, a target changed since the thread's last interrupt, a thread not
// attached. Inside the gate when `t` is given (and then leaves it if it
// returns false).
bool enterRest(IrqTargetUse& use, ThreadTarget* t, JNIEnv* env);
bool enterFirst(IrqTargetUse& use);
void dropReplaced(JNIEnv* env, ThreadTarget* t);
void leaveRest(const IrqTargetUse& use);

}  // namespace detail

__attribute__((always_inline)) inline bool enterIrqTarget(IrqTargetUse& use) {
    JavaVM* vm = detail::irqVm.load(std::memory_order_acquire);
    if (__builtin_expect(vm == nullptr, 0)) return detail::enterFirst(use);
    auto* t = static_cast<detail::ThreadTarget*>(pthread_getspecific(detail::threadKey));
    if (__builtin_expect(t == nullptr, 0)) return detail::enterFirst(use);
    if (!forkgate::enter(t->gate)) return false;  // refused, and counted by the gate
    JNIEnv* env = attachedEnv(vm);
    if (__builtin_expect(env != nullptr && t->generation == detail::targetGeneration.load(std::memory_order_acquire), 1)) {
        ++t->depth;
        use = IrqTargetUse{env, t->copy, t, t};
        return true;
    }
    return detail::enterRest(use, t, env);
}

__attribute__((always_inline)) inline void leaveIrqTarget(const IrqTargetUse& use) {
    auto* t = static_cast<detail::ThreadTarget*>(use.own);
    if (__builtin_expect(t == nullptr, 0)) {
        detail::leaveRest(use);
        return;
    }
    // Replaced meanwhile: the old class need not wait for this thread's
    // next interrupt to go.
    if (--t->depth == 0 && t->generation != detail::targetGeneration.load(std::memory_order_acquire)) {
        detail::dropReplaced(use.env, t);
    }
    forkgate::leave(t->gate);
}

}  // namespace pinlark::binding

#endif
