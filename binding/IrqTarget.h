// Where interrupts go: the JVM and the Java class of the latest interrupt
// registration, kept so that the library's interrupt thread can use them
// long after the registering native call has returned.
#ifndef PINLARK_BINDING_IRQTARGET_H
#define PINLARK_BINDING_IRQTARGET_H

#include <jni.h>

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
bool enterIrqTarget(IrqTargetUse& use);

// Ends the use begun by enterIrqTarget on this thread.
void leaveIrqTarget(const IrqTargetUse& use);

}  // namespace pinlark::binding

#endif
