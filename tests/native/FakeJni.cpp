#include "FakeJni.h"

#include <cstdarg>

namespace fakejni {
namespace {

// Every reference the fake hands out points to one of these.
struct Ref {
    const FakeClass* cls;
    bool global;
};

struct ThreadState {
    bool attached = false;
    bool exceptionPending = false;
};
thread_local ThreadState thisThread;

const FakeClass* deref(jobject obj) { return obj == nullptr ? nullptr : reinterpret_cast<Ref*>(obj)->cls; }

// The one static method the fake knows.
jmethodID const kIrqHandlerMethod = reinterpret_cast<jmethodID>(0x1e1);

}  // namespace

struct Callbacks {
    static Vm& vm() { return Vm::instance(); }

    static void noteCall() {
        if (thisThread.exceptionPending) {
            std::lock_guard<std::mutex> lock(vm().mutex_);
            ++vm().pendingCalls_;
        }
    }

    static jobject newRef(const FakeClass* cls, bool global) {
        if (cls == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(vm().mutex_);
        ++(global ? vm().liveGlobal_ : vm().liveLocal_);
        return reinterpret_cast<jobject>(new Ref{cls, global});
    }

    static void deleteRef(jobject obj, bool global) {
        if (obj == nullptr) return;
        auto* ref = reinterpret_cast<Ref*>(obj);
        std::lock_guard<std::mutex> lock(vm().mutex_);
        --(global ? vm().liveGlobal_ : vm().liveLocal_);
        if (ref->global != global) ++vm().pendingCalls_;  // wrong kind of delete: count it as misuse
        delete ref;
    }

    static jint JNICALL GetJavaVM(JNIEnv*, JavaVM** out) {
        *out = vm().vm();
        return JNI_OK;
    }
    static jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) {
        noteCall();
        return newRef(deref(obj), true);
    }
    static void JNICALL DeleteGlobalRef(JNIEnv*, jobject obj) { deleteRef(obj, true); }
    static jobject JNICALL NewLocalRef(JNIEnv*, jobject obj) {
        noteCall();
        return newRef(deref(obj), false);
    }
    static void JNICALL DeleteLocalRef(JNIEnv*, jobject obj) { deleteRef(obj, false); }

    static jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
        noteCall();
        const FakeClass* c = deref(cls);
        if (c != nullptr && c->hasHandler && std::string(name) == "irqHandlerMethod" &&
            std::string(sig) == "(II)V") {
            return kIrqHandlerMethod;
        }
        thisThread.exceptionPending = true;  // NoSuchMethodError
        return nullptr;
    }

    static void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID method, va_list args) {
        noteCall();
        if (method != kIrqHandlerMethod) return;
        const int pin = va_arg(args, jint);
        const int type = va_arg(args, jint);
        const FakeClass* c = deref(cls);
        {
            std::lock_guard<std::mutex> lock(vm().mutex_);
            vm().upcalls_.push_back({c, pin, type});
        }
        if (c->handlerThrows) thisThread.exceptionPending = true;
    }

    static void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID method, ...) {
        va_list args;
        va_start(args, method);
        CallStaticVoidMethodV(env, cls, method, args);
        va_end(args);
    }

    static jboolean JNICALL ExceptionCheck(JNIEnv*) { return thisThread.exceptionPending; }
    static void JNICALL ExceptionClear(JNIEnv*) { thisThread.exceptionPending = false; }

    static jint JNICALL GetEnv(JavaVM*, void** env, jint) {
        if (!thisThread.attached) {
            *env = nullptr;
            return JNI_EDETACHED;
        }
        *env = &vm().env_;
        return JNI_OK;
    }
    static jint attach(void** env, bool daemon) {
        {
            std::lock_guard<std::mutex> lock(vm().mutex_);
            ++vm().attaches_;
            if (daemon) ++vm().daemonAttaches_;
        }
        thisThread.attached = true;
        *env = &vm().env_;
        return JNI_OK;
    }
    static jint JNICALL AttachCurrentThread(JavaVM*, void** env, void*) { return attach(env, false); }
    static jint JNICALL AttachCurrentThreadAsDaemon(JavaVM*, void** env, void*) { return attach(env, true); }
    static jint JNICALL DetachCurrentThread(JavaVM*) {
        std::lock_guard<std::mutex> lock(vm().mutex_);
        ++vm().detaches_;
        thisThread.attached = false;
        return JNI_OK;
    }
};

Vm& Vm::instance() {
    static Vm* vm = new Vm;  // never destroyed: threads may outlive main
    return *vm;
}

Vm::Vm() {
    native_.GetJavaVM = Callbacks::GetJavaVM;
    native_.NewGlobalRef = Callbacks::NewGlobalRef;
    native_.DeleteGlobalRef = Callbacks::DeleteGlobalRef;
    native_.NewLocalRef = Callbacks::NewLocalRef;
    native_.DeleteLocalRef = Callbacks::DeleteLocalRef;
    native_.GetStaticMethodID = Callbacks::GetStaticMethodID;
    native_.CallStaticVoidMethod = Callbacks::CallStaticVoidMethod;
    native_.CallStaticVoidMethodV = Callbacks::CallStaticVoidMethodV;
    native_.ExceptionCheck = Callbacks::ExceptionCheck;
    native_.ExceptionClear = Callbacks::ExceptionClear;
    env_.functions = &native_;

    invoke_.GetEnv = Callbacks::GetEnv;
    invoke_.AttachCurrentThread = Callbacks::AttachCurrentThread;
    invoke_.AttachCurrentThreadAsDaemon = Callbacks::AttachCurrentThreadAsDaemon;
    invoke_.DetachCurrentThread = Callbacks::DetachCurrentThread;
    vm_.functions = &invoke_;
}

JNIEnv* Vm::attachCurrentAsJavaThread() {
    thisThread.attached = true;
    return &env_;
}

jclass Vm::localRef(const FakeClass& cls) { return static_cast<jclass>(Callbacks::newRef(&cls, false)); }

std::vector<Upcall> Vm::upcalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return upcalls_;
}
void Vm::clearUpcalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    upcalls_.clear();
}

#define FAKEJNI_COUNTER(name, field)           \
    int Vm::name() {                           \
        std::lock_guard<std::mutex> lock(mutex_); \
        return field;                          \
    }
FAKEJNI_COUNTER(liveGlobalRefs, liveGlobal_)
FAKEJNI_COUNTER(liveLocalRefs, liveLocal_)
FAKEJNI_COUNTER(attaches, attaches_)
FAKEJNI_COUNTER(daemonAttaches, daemonAttaches_)
FAKEJNI_COUNTER(detaches, detaches_)
FAKEJNI_COUNTER(pendingExceptionCalls, pendingCalls_)
#undef FAKEJNI_COUNTER

}  // namespace fakejni
