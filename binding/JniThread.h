// JNI environments for threads the JVM did not start, such as a GPIO
// library's interrupt thread.
#ifndef PINLARK_BINDING_JNITHREAD_H
#define PINLARK_BINDING_JNITHREAD_H

#include <jni.h>

namespace pinlark::binding {

// Attaches the calling thread, which GetEnv found in state rc.
JNIEnv* attachedEnvRest(JavaVM* vm, jint rc);

// The calling thread's JNIEnv. A thread not attached yet is attached once,
// as a daemon named "pinlark-irq" so that it never holds up the JVM's exit,
// and detached when it ends. Null when it cannot be attached. Inline: it
// is on every interrupt.
inline JNIEnv* attachedEnv(JavaVM* vm) {
    void* env = nullptr;
    const jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (__builtin_expect(rc == JNI_OK, 1)) return static_cast<JNIEnv*>(env);
    return attachedEnvRest(vm, rc);
}

}  // namespace pinlark::binding

#endif
