// A small JNI environment of our own for native tests: just the calls the
// library makes, with bookkeeping so tests can see what it did with them.
#ifndef PINLARK_TESTS_FAKEJNI_H
#define PINLARK_TESTS_FAKEJNI_H

#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakejni {

// A Java class as the fake sees it: whether it has a static
// irqHandlerMethod(int, int), whether calling it throws, and what the
// method does besides being recorded (it runs inside the JVM, as Java
// code would, on the calling thread).
struct FakeClass {
    explicit FakeClass(std::string name = {}, bool hasHandler = true, bool handlerThrows = false)
        : name(std::move(name)), hasHandler(hasHandler), handlerThrows(handlerThrows) {}

    std::string name;
    bool hasHandler = true;
    bool handlerThrows = false;
    std::function<void(int pin, int type)> body;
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
    // A local reference to a Java string whose modified UTF-8 form is
    // `utf`, as a native method receives a String argument.
    jstring newString(const std::string& utf);
    // The bytes of a string, for instance one the library made with
    // NewStringUTF.
    std::string utf(jobject string);

    // Every reference stays known after it is deleted, marked dead, so a
    // use after delete shows (and counts as a misuse) instead of crashing.
    bool live(jobject ref);
    // The class a reference, live or dead, refers to; null for a string.
    const FakeClass* classOf(jobject ref);

    // The next NewGlobalRef or DeleteGlobalRef, on any thread, waits inside
    // until releaseHold(): whatever the caller holds around it stays held,
    // and whatever it changes after it stays unchanged, meanwhile. A
    // DeleteGlobalRef waits with the reference already deleted.
    enum class Hold { None, NewGlobal, DeleteGlobal };
    void holdNext(Hold call);
    // Before the thread to be held starts, so that nothing of an earlier
    // hold is taken for it.
    void newHold();
    // Until a call is held; false after 5 s without one.
    bool waitHolding();
    void releaseHold();

    std::vector<Upcall> upcalls();
    void clearUpcalls();

    // Forks, as the JVM would live through them. The fake's fork handlers
    // run after the library's (they were installed first). A thread that
    // the fake attached (not a Java thread) counts as inside the JVM from
    // entering a JNI call to returning from it, attach and detach included.
    // Counted: forks that found such a thread, other than the forking one,
    // inside; and JNI calls such threads began while a fork was in
    // progress.
    int forksCatchingANativeThreadInside();
    int nativeCallsDuringFork();
    // While one lives, the calling thread is in a native method called from
    // the Java code of an upcall: outside the JVM, as a real JVM sees it.
    class NativeMethod {
    public:
        NativeMethod();
        ~NativeMethod();
        NativeMethod(const NativeMethod&) = delete;
        NativeMethod& operator=(const NativeMethod&) = delete;

    private:
        int inside_;
    };
    // The next fork, once its handlers reach the fake's, waits there until
    // releaseFork(): a fork in progress, held.
    void holdNextFork();
    // Until a fork is held; false after 5 s without one.
    bool waitForkHeld();
    void releaseFork();

    // The GetStringUTFChars after the next `successes` ones, on any thread,
    // fails as a JVM out of memory does: null, with an OutOfMemoryError
    // pending on that thread.
    void failStringChars(int successes = 0);
    // The calling thread's pending exception, as ExceptionCheck sees it.
    bool exceptionPending();
    void clearException();

    // Bookkeeping, all since the process started.
    int liveGlobalRefs();
    int liveLocalRefs();
    int attaches();
    int daemonAttaches();
    int detaches();
    int pendingExceptionCalls();  // JNI calls made while an exception was pending
    int stringCharsObtained();    // successful GetStringUTFChars
    int stringCharsReleased();    // ReleaseStringUTFChars of chars obtained
    int stringsCreated();         // NewStringUTF
    // Calls JNI forbids: releasing chars that were not obtained (or with
    // another string), NewStringUTF of null or of bytes that are not
    // modified UTF-8, deleting a reference as the wrong kind (which leaves
    // it alive), using or deleting a reference already deleted, asking a
    // non-string for its chars.
    int misuses();

private:
    Vm();
    friend struct Callbacks;
    void holdIfAsked(Hold call);

    JavaVM vm_;
    JNIEnv env_;
    JNIInvokeInterface_ invoke_{};
    JNINativeInterface_ native_{};

    std::mutex mutex_;  // taken across fork(): children of fork tests use the fake too
    std::vector<Upcall> upcalls_;
    std::map<const char*, const void*> chars_;  // chars handed out -> their string object
    int charsBeforeFailure_ = -1;  // -1: none is to fail
    int liveGlobal_ = 0, liveLocal_ = 0, attaches_ = 0, daemonAttaches_ = 0, detaches_ = 0,
        pendingCalls_ = 0, charsObtained_ = 0, charsReleased_ = 0, stringsCreated_ = 0, misuses_ = 0;

    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    Hold holdNext_ = Hold::None;
    bool holding_ = false, released_ = false;

    void beforeFork();
    void afterFork();
    std::atomic<int> nativeInside_{0};
    std::atomic<bool> forking_{false};
    std::atomic<int> forksCatching_{0}, callsDuringFork_{0};
    bool holdFork_ = false, forkHeld_ = false, forkReleased_ = false;  // under holdMutex_
};

// True when NewStringUTF may be given `bytes`: each character a 1-, 2- or
// 3-byte sequence of its shortest form, except U+0000, which is C0 80.
// Surrogates are allowed (a Java string may hold them); 4-byte sequences
// are not.
bool isModifiedUtf8(const std::string& bytes);

}  // namespace fakejni

#endif
