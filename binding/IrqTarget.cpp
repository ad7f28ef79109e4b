#include "IrqTarget.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <mutex>

namespace pinlark::binding {
namespace {

std::atomic<JavaVM*> gpioAccessJavaVm{nullptr};
// A global reference; replaced, never cleared.
std::atomic<jclass> gpioAccessClass{nullptr};

// Interrupt threads between reading gpioAccessClass and holding their own
// local reference to it. A replaced global reference is deleted only once
// this is zero, so no reader can be left holding a freed reference.
std::atomic<int> classReaders{0};

// Replaced references waiting for classReaders to drop to zero. Only
// registrations touch this, under registrationMutex; interrupts never lock.
constexpr int kMaxRetired = 8;
std::mutex registrationMutex;
jclass retired[kMaxRetired];
int retiredCount = 0;

void deleteRetired(JNIEnv* env) {
    for (int i = 0; i < retiredCount; ++i) env->DeleteGlobalRef(retired[i]);
    retiredCount = 0;
}

pthread_once_t detachKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t detachKey;

// Runs when a thread we attached ends, so the JVM does not keep a dead
// thread on its books.
void detachAtThreadExit(void* vm) { static_cast<JavaVM*>(vm)->DetachCurrentThread(); }

void makeDetachKey() { pthread_key_create(&detachKey, detachAtThreadExit); }

JNIEnv* attachedEnv(JavaVM* vm) {
    void* env = nullptr;
    const jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
    if (rc != JNI_EDETACHED) return nullptr;

    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("pinlark-irq"), nullptr};
    // A daemon thread never holds up the JVM's exit.
    if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
    pthread_once(&detachKeyOnce, makeDetachKey);
    pthread_setspecific(detachKey, vm);
    return static_cast<JNIEnv*>(env);
}

}  // namespace

void setIrqTarget(JNIEnv* env, jclass cls) {
    if (gpioAccessJavaVm.load(std::memory_order_acquire) == nullptr) {
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK) gpioAccessJavaVm.store(vm, std::memory_order_release);
    }
    auto ref = static_cast<jclass>(env->NewGlobalRef(cls));

    std::lock_guard<std::mutex> lock(registrationMutex);
    jclass old = gpioAccessClass.exchange(ref);
    if (old != nullptr) retired[retiredCount++] = old;
    if (classReaders.load() == 0) {
        deleteRetired(env);
    } else if (retiredCount == kMaxRetired) {
        // Readers only hold on for one NewLocalRef, so this wait is short.
        while (classReaders.load() != 0) sched_yield();
        deleteRetired(env);
    }
}

JNIEnv* acquireIrqTarget(jclass* cls) {
    JavaVM* vm = gpioAccessJavaVm.load(std::memory_order_acquire);
    if (vm == nullptr) return nullptr;
    JNIEnv* env = attachedEnv(vm);
    if (env == nullptr) return nullptr;

    // Sequentially consistent, pairing with the exchange and the load in
    // setIrqTarget: either this reader sees the new reference, or the
    // registration sees this reader and keeps the old one alive.
    classReaders.fetch_add(1);
    jclass global = gpioAccessClass.load();
    jclass local = global != nullptr ? static_cast<jclass>(env->NewLocalRef(global)) : nullptr;
    classReaders.fetch_sub(1, std::memory_order_release);

    if (local == nullptr) return nullptr;
    *cls = local;
    return env;
}

}  // namespace pinlark::binding
