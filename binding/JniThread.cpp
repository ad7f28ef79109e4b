#include "JniThread.h"

#include "ForkGate.h"

#include <pthread.h>

namespace pinlark::binding {
namespace {

pthread_once_t detachKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t detachKey;
bool detachKeyMade = false;

// Runs when a thread we attached ends, so the JVM does not keep a dead
// thread on its books. Detaching takes the JVM's thread lock: inside the
// fork gate, so that no fork catches it held.
void detachAtThreadExit(void* vm) {
    forkgate::enterSharedAtExit();
    static_cast<JavaVM*>(vm)->DetachCurrentThread();
    forkgate::leaveShared();
}

void makeDetachKey() { detachKeyMade = pthread_key_create(&detachKey, detachAtThreadExit) == 0; }

}  // namespace

JNIEnv* attachedEnvRest(JavaVM* vm, jint rc) {
    if (rc != JNI_EDETACHED) return nullptr;

    // Without the key the thread could not be detached at its end.
    pthread_once(&detachKeyOnce, makeDetachKey);
    if (!detachKeyMade) return nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("pinlark-irq"), nullptr};
    void* env = nullptr;
    if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
    pthread_setspecific(detachKey, vm);
    return static_cast<JNIEnv*>(env);
}

}  // namespace pinlark::binding
