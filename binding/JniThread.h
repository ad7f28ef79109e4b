// JNI environments for threads the JVM did not start, such as a GPIO
// library's interrupt thread.
#ifndef PINLARK_BINDING_JNITHREAD_H
#define PINLARK_BINDING_JNITHREAD_H

#include <jni.h>

namespace pinlark::binding {

// The calling thread's JNIEnv. A thread not attached yet is attached once,
// as a daemon named "pinlark-irq" so that it never holds up the JVM's exit,
// and detached when it ends. Null when it cannot be attached.
JNIEnv* attachedEnv(JavaVM* vm);

}  // namespace pinlark::binding

#endif
