#include "JniThread.h"

#include <pthread.h>

namespace pinlark::binding {
namespace {

pthread_once_t detachKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t detachKey;
bool detachKeyMade = false;

// Runs when a thread we attached ends, so the JVM does not keep a dead
// thread on its books.
void detachAtThreadExit(void* vm) { static_cast<JavaVM*>(vm)->DetachCurrentThread(); }

void makeDetachKey() { detachKeyMade = pthread_key_create(&detachKey, detachAtThreadExit) == 0; }

}  // namespace

JNIEnv* attachedEnv(JavaVM* vm) {
    void* env = nullptr;
    const jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
    if (rc != JNI_EDETACHED) return nullptr;

    // Without the key the thread could not be detached at its end.
    pthread_once(&detachKeyOnce, makeDetachKey);
    if (!detachKeyMade) return nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("pinlark-irq"), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
    pthread_setspecific(detachKey, vm);
    return static_cast<JNIEnv*>(env);
}

}  // namespace pinlark::binding
