// The binding's own instructions per interrupt, for callgrind: a build of
// libjavapinlark.so (any commit's, loaded by path) is registered on a JVM
// of stubs that do next to nothing, and its handler called in a loop, as a
// library thread would; beside it the floor, the lookup and call made
// directly on the same stubs. Wall times of a whole JVM spread by ±10 % on
// a shared machine; these counts do not move. scripts/bench.sh runs it as
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='loop*' \
//       irqpath_instructions /abs/libjavapinlark.so N
// and divide each loop's inclusive count by N.
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

JavaVM vm;
JNIEnv env;
JNINativeInterface_ functions;
JNIInvokeInterface_ invoke;
int classObject;  // what the one class reference points at
int methodObject;
int upcalls = 0;

jint getEnv(JavaVM*, void** out, jint) {
    *out = &env;
    return JNI_OK;
}
jint attach(JavaVM*, void** out, void*) {
    *out = &env;
    return JNI_OK;
}
jint detach(JavaVM*) { return JNI_OK; }
jint getJavaVm(JNIEnv*, JavaVM** out) {
    *out = &vm;
    return JNI_OK;
}
jobject newRef(JNIEnv*, jobject ref) { return ref; }
void deleteRef(JNIEnv*, jobject) {}
jboolean isSame(JNIEnv*, jobject a, jobject b) { return a == b ? JNI_TRUE : JNI_FALSE; }
jmethodID getStaticMethodId(JNIEnv*, jclass, const char*, const char*) {
    return reinterpret_cast<jmethodID>(&methodObject);
}
void callStaticVoidV(JNIEnv*, jclass, jmethodID, va_list) { ++upcalls; }
jboolean exceptionCheck(JNIEnv*) { return JNI_FALSE; }
void exceptionClear(JNIEnv*) {}

void setUp() {
    invoke.GetEnv = getEnv;
    invoke.AttachCurrentThread = attach;
    invoke.AttachCurrentThreadAsDaemon = attach;
    invoke.DetachCurrentThread = detach;
    vm.functions = &invoke;
    functions.GetJavaVM = getJavaVm;
    functions.NewGlobalRef = newRef;
    functions.NewLocalRef = newRef;
    functions.DeleteGlobalRef = deleteRef;
    functions.DeleteLocalRef = deleteRef;
    functions.IsSameObject = isSame;
    functions.GetStaticMethodID = getStaticMethodId;
    functions.CallStaticVoidMethodV = callStaticVoidV;
    functions.ExceptionCheck = exceptionCheck;
    functions.ExceptionClear = exceptionClear;
    env.functions = &functions;
}

using Handler = void (*)(int, int);

extern "C" __attribute__((noinline)) void loopBinding(Handler handler, long n) {
    for (long i = 0; i < n; ++i) handler(5, 1);
}

extern "C" __attribute__((noinline)) void loopFloor(JNIEnv* e, jclass cls, long n) {
    for (long i = 0; i < n; ++i) {
        jmethodID method = e->GetStaticMethodID(cls, "irqHandlerMethod", "(II)V");
        if (method != nullptr) e->CallStaticVoidMethod(cls, method, 5, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s /abs/libjavapinlark.so N\n", argv[0]);
        return 2;
    }
    const long n = std::atol(argv[2]);
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using SetIrq = void (*)(JNIEnv*, jclass, jint, jint, jint);
    auto setIrq = reinterpret_cast<SetIrq>(dlsym(lib, "Java_javapinlark_GPIOAccess_wrapperSetIRQ"));
    auto handler = reinterpret_cast<Handler>(dlsym(lib, "_Z24gpioAccessIrqHandlerFunci13GPIO_Irq_Type"));
    if (setIrq == nullptr || handler == nullptr) {
        std::fprintf(stderr, "%s: no wrapperSetIRQ or gpioAccessIrqHandlerFunc\n", argv[1]);
        return 1;
    }
    setUp();
    const auto cls = reinterpret_cast<jclass>(&classObject);
    setIrq(&env, cls, 5, 1, -1);
    handler(5, 1);  // the first interrupt of the thread sets it up
    upcalls = 0;
    loopBinding(handler, n);
    loopFloor(&env, cls, n);
    if (upcalls != 2 * n) {
        std::fprintf(stderr, "%d upcalls of %ld\n", upcalls, 2 * n);
        return 1;
    }
    std::printf("%ld interrupts each\n", n);
    return 0;
}
