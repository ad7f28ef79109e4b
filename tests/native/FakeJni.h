// A small JNI environment of our own for native tests: just the calls the
// library makes, with bookkeeping so tests can see what it did with them.
#ifndef PINLARK_TESTS_FAKEJNI_H
#define PINLARK_TESTS_FAKEJNI_H

#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

namespace fakejni {

// A Java class as the fake sees it: whether it has a static
// irqHandlerMethod(int, int), and whether calling it throws.
struct FakeClass {
    std::string name;
    bool hasHandler = true;
    bool handlerThrows = false;
};

struct Upcall {
    const FakeClass* cls;
    int pin;
    int type;
};

// The fake JVM. One per process, like a real one.
class Vm {
public:
    static Vm& instance();

    JavaVM* vm() { return &vm_; }
    // The env of the calling thread, which counts as a Java thread.
    JNIEnv* attachCurrentAsJavaThread();

    // A local reference to cls, as a native method receives its jclass.
    jclass localRef(const FakeClass& cls);

    std::vector<Upcall> upcalls();
    void clearUpcalls();

    // Bookkeeping, all since the process started.
    int liveGlobalRefs();
    int liveLocalRefs();
    int attaches();
    int daemonAttaches();
    int detaches();
    int pendingExceptionCalls();  // JNI calls made while an exception was pending

private:
    Vm();
    friend struct Callbacks;

    JavaVM vm_;
    JNIEnv env_;
    JNIInvokeInterface_ invoke_{};
    JNINativeInterface_ native_{};

    std::mutex mutex_;
    std::vector<Upcall> upcalls_;
    int liveGlobal_ = 0, liveLocal_ = 0, attaches_ = 0, daemonAttaches_ = 0, detaches_ = 0,
        pendingCalls_ = 0;
};

}  // namespace fakejni

#endif
