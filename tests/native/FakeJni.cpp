/*
 * Stands in for the JVM behind the library's JNI calls: it fills real JNI function tables with
 * functions that do the work in memory and keep count. A reference handed out is the address of a
 * Ref in a list that never shrinks, so later calls can tell live, deleted and wrong-kind
 * references apart and count misuses. mutex_ guards the references and the counters read under it,
 * while holdMutex_ guards the flags by which a test parks a call or a fork at a chosen point.
 * State that belongs to one thread, such as its pending exception, is thread-local. Fork handlers
 * take mutex_ across fork().
 */
#include "FakeJni.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>

namespace fakejni {
namespace {

// A Java object: a class, or a string with its modified UTF-8 bytes.
struct Object {
    // Null for a string. Classes are compared by this address, because localRef makes a fresh
    // Object on each call.
    const FakeClass* cls = nullptr;
    bool isString = false;
    std::string utf;
};

// Every reference the fake hands out points to one of these; references to
// the same object share it, as JNI references do.
struct Ref {
    // Kept after the reference is deleted, so a raw Object pointer taken under the lock stays
    // valid once the lock is released.
    std::shared_ptr<const Object> obj;
    bool global;
    bool live;
};

// Every reference ever handed out, deleted ones too, so that a use after
// delete finds a dead one. Never shrinks; guarded by the Vm's mutex.
std::deque<Ref>& refs() {
    // A deque, because push_back leaves existing elements where they are: the addresses handed out
    // as references must not move.
    static auto* all = new std::deque<Ref>;  // never destroyed: threads may outlive main
    return *all;
}

// The inverse of the cast in newRef. It reads nothing, but looking at the Ref it returns needs the
// Vm's mutex.
Ref* asRef(jobject ref) { return reinterpret_cast<Ref*>(ref); }

// What the fake knows of one thread. Only its own thread touches it, so it needs no lock;
// nativeInside_ holds the sum over threads that other threads may read.
struct ThreadState {
    bool attached = false;
    bool native = false;  // attached by AttachCurrentThread*: not a Java thread
    int inside = 0;       // JNI calls of this native thread under way
    bool exceptionPending = false;
};
thread_local ThreadState thisThread;

// The one static method the fake knows.
jmethodID const kIrqHandlerMethod = reinterpret_cast<jmethodID>(0x1e1);

}  // namespace

// Walks the bytes by lead byte, each step moving past one whole character, so i rests on a lead
// byte at the top of the loop. An empty string passes.
bool isModifiedUtf8(const std::string& bytes) {
    // Also false past the end, so a sequence cut off by the end of the string fails before its
    // missing bytes are read.
    auto continuation = [&](std::size_t i) {
        return i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        // A raw zero byte would end the C string early; U+0000 has to come as C0 80.
        if (b == 0) return false;
        if (b < 0x80) {
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            if (!continuation(i + 1)) return false;
            const unsigned value = ((b & 0x1F) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3F);
            // For example C1 81 gives (1 << 6) | 1 = 0x41, which fits in one byte and is refused,
            // while C0 80 gives 0 and passes.
            if (value < 0x80 && value != 0) return false;  // overlong, but for C0 80
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (!continuation(i + 1) || !continuation(i + 2)) return false;
            // With lead E0 the second byte holds bits 6 to 11, so E0 9F BF would be 0x7FF, which
            // fits in two bytes; E0 A0 80 is 0x800, the first that needs three.
            if (b == 0xE0 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) return false;  // overlong
            i += 3;
        } else {
            return false;  // stray continuation byte, or a 4-byte (or longer) lead
        }
    }
    return true;
}

// The functions behind the JNI tables, in a struct so that one friend declaration opens Vm to them
// all. mutex_ is not recursive: a helper that takes it must not be called with it held, which is
// why several functions below lock in a block of their own.
struct Callbacks {
    static Vm& vm() { return Vm::instance(); }

    // A native thread inside the JVM, for the fork checks.
    struct Inside {
        // Decided once, on entry, so that the destructor undoes just what the constructor did even
        // when the call itself changes thisThread.native, as a detach does.
        bool counted = thisThread.native;
        Inside() {
            if (!counted) return;
            // Counted through atomics and before mutex_ is asked for, so a call that then blocks
            // on the mutex a fork holds has already been noted.
            if (vm().forking_.load()) ++vm().callsDuringFork_;
            ++thisThread.inside;
            ++vm().nativeInside_;
        }
        ~Inside() {
            if (!counted) return;
            --thisThread.inside;
            --vm().nativeInside_;
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    };

    // For the calls JNI does not allow while an exception is pending. The call is only counted and
    // then goes on as usual.
    static void noteCall() {
        if (thisThread.exceptionPending) {
            std::lock_guard<std::mutex> lock(vm().mutex_);
            ++vm().pendingCalls_;
        }
    }
    static void misuse() {
        std::lock_guard<std::mutex> lock(vm().mutex_);
        ++vm().misuses_;
    }

    // The object of a reference the library uses: null for null, and for a
    // dead reference, which counts as a misuse. Caller holds the lock.
    static const Object* derefLocked(jobject ref) {
        if (ref == nullptr) return nullptr;
        const Ref* r = asRef(ref);
        if (!r->live) {
            ++vm().misuses_;
            return nullptr;
        }
        return r->obj.get();
    }
    static const Object* deref(jobject ref) {
        std::lock_guard<std::mutex> lock(vm().mutex_);
        return derefLocked(ref);
    }
    // The class of a reference used as one; any other than a live class
    // reference is a misuse.
    static const FakeClass* derefClass(jobject ref) {
        std::lock_guard<std::mutex> lock(vm().mutex_);
        // Looked up before derefLocked, which returns null for a dead reference as well as for a
        // null one; without it a dead reference would count twice. A null reference or a string
        // counts once, here.
        const bool dead = ref != nullptr && !asRef(ref)->live;
        const Object* obj = derefLocked(ref);
        if (obj != nullptr && obj->cls != nullptr) return obj->cls;
        if (!dead) ++vm().misuses_;  // a dead one is counted already
        return nullptr;
    }

    // The caller must not hold mutex_. A null object gives a null reference and counts nothing.
    static jobject newRef(std::shared_ptr<const Object> obj, bool global) {
        if (obj == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(vm().mutex_);
        ++(global ? vm().liveGlobal_ : vm().liveLocal_);
        refs().push_back(Ref{std::move(obj), global, true});
        return reinterpret_cast<jobject>(&refs().back());
    }
    // A copy of a dead reference is a misuse, and null.
    static jobject copyRef(jobject ref, bool global) {
        if (ref == nullptr) return nullptr;
        std::shared_ptr<const Object> obj;
        {
            // Released before newRef takes the same mutex; the shared_ptr copied here carries the
            // object across the gap.
            std::lock_guard<std::mutex> lock(vm().mutex_);
            if (derefLocked(ref) == nullptr) return nullptr;
            obj = asRef(ref)->obj;
        }
        return newRef(std::move(obj), global);
    }

    // A reference deleted twice, or as the wrong kind, is a misuse and
    // stays as it was.
    static void deleteRef(jobject obj, bool global) {
        if (obj == nullptr) return;
        std::lock_guard<std::mutex> lock(vm().mutex_);
        Ref* ref = asRef(obj);
        if (!ref->live || ref->global != global) {
            ++vm().misuses_;
            return;
        }
        ref->live = false;
        --(global ? vm().liveGlobal_ : vm().liveLocal_);
    }

    static jint JNICALL GetJavaVM(JNIEnv*, JavaVM** out) {
        *out = vm().vm();
        return JNI_OK;
    }
    static jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) {
        Inside inside;
        noteCall();
        // Held before the copy is made, and without mutex_, so other threads can go on using the
        // fake meanwhile; obj is checked only after the release.
        vm().holdIfAsked(Vm::Hold::NewGlobal);
        return copyRef(obj, true);
    }
    static void JNICALL DeleteGlobalRef(JNIEnv*, jobject obj) {
        Inside inside;
        deleteRef(obj, true);
        vm().holdIfAsked(Vm::Hold::DeleteGlobal);  // deleted, and the caller not told yet
    }
    static jobject JNICALL NewLocalRef(JNIEnv*, jobject obj) {
        Inside inside;
        noteCall();
        return copyRef(obj, false);
    }
    static void JNICALL DeleteLocalRef(JNIEnv*, jobject obj) {
        Inside inside;
        deleteRef(obj, false);
    }
    // Every reference to a class is to the one object of its FakeClass.
    static jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b) {
        Inside inside;
        noteCall();
        std::lock_guard<std::mutex> lock(vm().mutex_);
        const Object* x = derefLocked(a);
        const Object* y = derefLocked(b);
        // Two references to one class may point to different Objects, so classes compare by
        // FakeClass. Strings compare by Object, and a null or dead reference equals only another
        // such one.
        if (x != nullptr && y != nullptr && x->cls != nullptr) return x->cls == y->cls;
        return x == y;
    }

    static jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
        Inside inside;
        noteCall();
        const FakeClass* c = derefClass(cls);
        if (c != nullptr && c->hasHandler && std::string(name) == "irqHandlerMethod" &&
            std::string(sig) == "(II)V") {
            return kIrqHandlerMethod;
        }
        // As in JNI, a failed lookup returns null and leaves an exception that the caller must
        // clear before most other calls. A dead or null class ends here too.
        thisThread.exceptionPending = true;  // NoSuchMethodError
        return nullptr;
    }

    static void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID method, va_list args) {
        Inside inside;
        noteCall();
        if (method != kIrqHandlerMethod) return;
        // Read in the order of the signature (II)V: pin first, then type.
        const int pin = va_arg(args, jint);
        const int type = va_arg(args, jint);
        const FakeClass* c = derefClass(cls);
        if (c == nullptr) return;
        {
            // Recorded before the body runs, so the body sees its own upcall in the list. The lock
            // ends first too, since the body may call back into the fake.
            std::lock_guard<std::mutex> lock(vm().mutex_);
            vm().upcalls_.push_back({c, pin, type});
        }
        if (c->body) c->body(pin, type);
        // Set after the body, so JNI calls made within it are not counted as made with an
        // exception pending.
        if (c->handlerThrows) thisThread.exceptionPending = true;
    }

    static void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID method, ...) {
        va_list args;
        va_start(args, method);
        // The V form does the counting for both; a guard here as well would count the thread as
        // inside twice.
        CallStaticVoidMethodV(env, cls, method, args);
        va_end(args);
    }

    static jboolean JNICALL ExceptionCheck(JNIEnv*) {
        Inside inside;
        return thisThread.exceptionPending;
    }
    static void JNICALL ExceptionClear(JNIEnv*) {
        Inside inside;
        thisThread.exceptionPending = false;
    }

    static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
        noteCall();
        std::lock_guard<std::mutex> lock(vm().mutex_);
        const bool dead = string != nullptr && !asRef(string)->live;
        const Object* obj = derefLocked(string);
        if (obj == nullptr || !obj->isString) {
            if (!dead) ++vm().misuses_;  // a dead one is counted already
            return nullptr;
        }
        // The countdown: after failStringChars(2) two calls take it from 2 to 0, the third fails
        // and sets -1, and later ones succeed again. Calls refused above do not use it up.
        if (vm().charsBeforeFailure_ == 0) {
            vm().charsBeforeFailure_ = -1;
            thisThread.exceptionPending = true;  // OutOfMemoryError
            return nullptr;
        }
        if (vm().charsBeforeFailure_ > 0) --vm().charsBeforeFailure_;
        // A copy of its own each time, so a release of the wrong pointer or
        // a use after release is never hidden by a shared buffer.
        char* chars = new char[obj->utf.size() + 1];
        std::memcpy(chars, obj->utf.c_str(), obj->utf.size() + 1);
        vm().chars_[chars] = obj;
        ++vm().charsObtained_;
        if (isCopy != nullptr) *isCopy = JNI_TRUE;
        return chars;
    }

    // One of the calls JNI allows with an exception pending.
    static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring string, const char* chars) {
        std::lock_guard<std::mutex> lock(vm().mutex_);
        const auto it = vm().chars_.find(chars);
        const Ref* ref = string == nullptr ? nullptr : asRef(string);
        // Compares the object, not the reference, so chars may be released through another live
        // reference to the same string. On a mismatch the buffer stays allocated and listed, so
        // the right release can still follow.
        if (it == vm().chars_.end() || ref == nullptr || !ref->live || it->second != ref->obj.get()) {
            ++vm().misuses_;
            return;
        }
        vm().chars_.erase(it);
        delete[] chars;
        ++vm().charsReleased_;
    }

    static jstring JNICALL NewStringUTF(JNIEnv*, const char* bytes) {
        noteCall();
        // Only counted: the string is made all the same, an empty one for null, so the caller
        // carries on.
        if (bytes == nullptr || !isModifiedUtf8(bytes)) misuse();
        {
            std::lock_guard<std::mutex> lock(vm().mutex_);
            ++vm().stringsCreated_;
        }
        auto obj = std::make_shared<Object>();
        obj->isString = true;
        obj->utf = bytes == nullptr ? "" : bytes;
        return static_cast<jstring>(newRef(std::move(obj), false));
    }

    static jint JNICALL GetEnv(JavaVM*, void** env, jint) {
        Inside inside;
        if (!thisThread.attached) {
            *env = nullptr;
            return JNI_EDETACHED;
        }
        *env = &vm().env_;
        return JNI_OK;
    }
    static jint attach(void** env, bool daemon) {
        // Set before the guard is built, so the attach itself already counts as a call of a native
        // thread.
        thisThread.native = true;
        Inside inside;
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
        Inside inside;
        std::lock_guard<std::mutex> lock(vm().mutex_);
        ++vm().detaches_;
        thisThread.attached = false;
        thisThread.native = false;  // counted out by the guard all the same
        return JNI_OK;
    }
};

Vm& Vm::instance() {
    static Vm* vm = new Vm;  // never destroyed: threads may outlive main
    return *vm;
}

// The tables start out zeroed, so a JNI function not assigned here is a null pointer, and a
// library that begins to call it needs it added. The handlers and callbacks reach the Vm through
// instance(), which is not ready until this constructor returns, so nothing here may call them.
Vm::Vm() {
    // The children of fork tests use the fake too: no fork may catch its
    // lock held by a thread the child will not have.
    pthread_atfork([] { instance().beforeFork(); }, [] { instance().afterFork(); },
                   [] { instance().afterFork(); });
    native_.GetJavaVM = Callbacks::GetJavaVM;
    native_.NewGlobalRef = Callbacks::NewGlobalRef;
    native_.DeleteGlobalRef = Callbacks::DeleteGlobalRef;
    native_.NewLocalRef = Callbacks::NewLocalRef;
    native_.DeleteLocalRef = Callbacks::DeleteLocalRef;
    native_.IsSameObject = Callbacks::IsSameObject;
    native_.GetStaticMethodID = Callbacks::GetStaticMethodID;
    native_.CallStaticVoidMethod = Callbacks::CallStaticVoidMethod;
    native_.CallStaticVoidMethodV = Callbacks::CallStaticVoidMethodV;
    native_.ExceptionCheck = Callbacks::ExceptionCheck;
    native_.ExceptionClear = Callbacks::ExceptionClear;
    native_.GetStringUTFChars = Callbacks::GetStringUTFChars;
    native_.ReleaseStringUTFChars = Callbacks::ReleaseStringUTFChars;
    native_.NewStringUTF = Callbacks::NewStringUTF;
    env_.functions = &native_;

    invoke_.GetEnv = Callbacks::GetEnv;
    invoke_.AttachCurrentThread = Callbacks::AttachCurrentThread;
    invoke_.AttachCurrentThreadAsDaemon = Callbacks::AttachCurrentThreadAsDaemon;
    invoke_.DetachCurrentThread = Callbacks::DetachCurrentThread;
    vm_.functions = &invoke_;
}

// Leaves native false, so the thread stays out of the fork checks, and does not count as an
// attach.
JNIEnv* Vm::attachCurrentAsJavaThread() {
    thisThread.attached = true;
    return &env_;
}

// Keeps only the address of cls, which must therefore outlive the references to it and the
// recorded upcalls.
jclass Vm::localRef(const FakeClass& cls) {
    auto obj = std::make_shared<Object>();
    obj->cls = &cls;
    return static_cast<jclass>(Callbacks::newRef(std::move(obj), false));
}

jstring Vm::newString(const std::string& utf) {
    auto obj = std::make_shared<Object>();
    obj->isString = true;
    obj->utf = utf;
    return static_cast<jstring>(Callbacks::newRef(std::move(obj), false));
}

// Reads dead references too and counts no misuse, since it is the test that asks. Null or a class
// gives an empty string.
std::string Vm::utf(jobject string) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Object* obj = string == nullptr ? nullptr : asRef(string)->obj.get();
    return obj != nullptr && obj->isString ? obj->utf : std::string();
}

bool Vm::live(jobject ref) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ref != nullptr && asRef(ref)->live;
}

const FakeClass* Vm::classOf(jobject ref) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ref == nullptr ? nullptr : asRef(ref)->obj->cls;
}

void Vm::holdNext(Hold call) {
    std::lock_guard<std::mutex> lock(holdMutex_);
    holdNext_ = call;
}
// Clears released_, which stays true after a release; left set, it would let the next held call
// straight through, and a stale holding_ would end waitHolding at once.
void Vm::newHold() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    holdNext_ = Hold::None;
    holding_ = false;
    released_ = false;
}
bool Vm::waitHolding() {
    std::unique_lock<std::mutex> lock(holdMutex_);
    return holdChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return holding_; });
}
void Vm::releaseHold() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    released_ = true;
    // All waiters, since call holds and fork holds share this condition variable and waking just
    // one could pick the wrong thread.
    holdChanged_.notify_all();
}
void Vm::holdIfAsked(Hold call) {
    std::unique_lock<std::mutex> lock(holdMutex_);
    if (holdNext_ != call) return;
    // Taken back at once, so that one request holds one call; others of the same kind pass.
    holdNext_ = Hold::None;
    holding_ = true;
    holdChanged_.notify_all();
    holdChanged_.wait(lock, [this] { return released_; });
}

// Runs in the forking thread just before the fork. The order matters: forking_ first, so calls
// begun during a hold are counted; mutex_ last, so other threads can still finish their JNI calls
// while the fork is held.
void Vm::beforeFork() {
    forking_ = true;
    {
        std::unique_lock<std::mutex> lock(holdMutex_);
        if (holdFork_) {
            holdFork_ = false;
            forkHeld_ = true;
            holdChanged_.notify_all();
            holdChanged_.wait(lock, [this] { return forkReleased_; });
        }
    }
    // The forking thread's own calls are left out: if it forks from within one upcall and another
    // native thread is inside, 2 > 1 counts, while alone 1 > 1 does not.
    if (nativeInside_.load() > thisThread.inside) ++forksCatching_;
    mutex_.lock();
}
// Runs in the parent and in the child, each time on the thread that took the lock in beforeFork or
// on its copy.
void Vm::afterFork() {
    mutex_.unlock();
    forking_ = false;
}
// Resets all three flags, so fork holds need no call to newHold.
void Vm::holdNextFork() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    holdFork_ = true;
    forkHeld_ = false;
    forkReleased_ = false;
}
bool Vm::waitForkHeld() {
    std::unique_lock<std::mutex> lock(holdMutex_);
    return holdChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return forkHeld_; });
}
void Vm::releaseFork() {
    std::lock_guard<std::mutex> lock(holdMutex_);
    forkReleased_ = true;
    holdChanged_.notify_all();
}
// Takes the thread's calls out of the total and starts it from zero. In the body of an upcall on a
// native thread that is 1 to 0, so a fork there does not find this thread inside.
Vm::NativeMethod::NativeMethod() : inside_(thisThread.inside) {
    instance().nativeInside_ -= inside_;
    thisThread.inside = 0;
}
// Puts the count back before the enclosing upcall's guard takes its own one off.
Vm::NativeMethod::~NativeMethod() {
    thisThread.inside = inside_;
    instance().nativeInside_ += inside_;
}

int Vm::forksCatchingANativeThreadInside() { return forksCatching_.load(); }
int Vm::nativeCallsDuringFork() { return callsDuringFork_.load(); }

std::vector<Upcall> Vm::upcalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return upcalls_;
}
void Vm::clearUpcalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    upcalls_.clear();
}

// 0 makes the very next call fail, and a negative number makes none fail.
void Vm::failStringChars(int successes) {
    std::lock_guard<std::mutex> lock(mutex_);
    charsBeforeFailure_ = successes;
}
bool Vm::exceptionPending() { return thisThread.exceptionPending; }
void Vm::clearException() { thisThread.exceptionPending = false; }

// Reads under mutex_, so a counter asked for during a fork waits until afterFork unlocks it.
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
FAKEJNI_COUNTER(stringCharsObtained, charsObtained_)
FAKEJNI_COUNTER(stringCharsReleased, charsReleased_)
FAKEJNI_COUNTER(stringsCreated, stringsCreated_)
FAKEJNI_COUNTER(misuses, misuses_)
#undef FAKEJNI_COUNTER

}  // namespace fakejni
