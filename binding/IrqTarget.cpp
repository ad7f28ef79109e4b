#include "IrqTarget.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pinlark::binding {
namespace {

std::atomic<JavaVM*> gpioAccessJavaVm{nullptr};
// A global reference; replaced, never cleared.
std::atomic<jclass> gpioAccessClass{nullptr};

// An interrupt thread with a slot publishes there the global reference it
// uses, for the whole interrupt, and calls the JVM with that reference
// itself: a local reference would cost two more JVM transitions on every
// interrupt. A replaced reference found in a slot is not deleted. Slots are
// few, so the references kept alive for readers stay few as well: seven,
// so that with the current one and one a concurrent registration has just
// made, at most nine live at once, as when every reader copied its own.
constexpr int kSlots = 7;
std::atomic<jclass> slotInUse[kSlots];
std::atomic<bool> slotOwned[kSlots];

// Each thread's slot is kept in a pthread key, not in thread_local storage:
// the JVM dlopen()s us, and no TLS of ours means no TLS the board's C
// library must find room for then; the key's value also gives the slot back
// when the thread ends. Values: null, not asked yet; slot + 1; kNoSlotFree.
pthread_once_t slotKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t slotKey;
bool slotKeyMade = false;
void* const kNoSlotFree = reinterpret_cast<void*>(static_cast<std::intptr_t>(kSlots + 1));

void* slotValue(int slot) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(slot + 1)); }

// Runs when a thread that owns a slot ends: the slot goes to the next one.
void releaseSlot(void* value) {
    if (value == kNoSlotFree) return;
    const int slot = static_cast<int>(reinterpret_cast<std::intptr_t>(value)) - 1;
    slotInUse[slot].store(nullptr);
    slotOwned[slot].store(false, std::memory_order_release);
}

void makeSlotKey() { slotKeyMade = pthread_key_create(&slotKey, releaseSlot) == 0; }

int claimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        bool free = false;
        if (!slotOwned[i].compare_exchange_strong(free, true)) continue;
        if (pthread_setspecific(slotKey, slotValue(i)) == 0) return i;
        slotOwned[i].store(false, std::memory_order_release);  // could not be given back at exit
        return -1;
    }
    pthread_setspecific(slotKey, kNoSlotFree);  // not looked for again
    return -1;
}

// This thread's slot, claimed on first use; -1 for none.
int threadSlot() {
    pthread_once(&slotKeyOnce, makeSlotKey);
    if (!slotKeyMade) return -1;
    void* value = pthread_getspecific(slotKey);
    if (value == nullptr) return claimSlot();
    if (value == kNoSlotFree) return -1;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value)) - 1;
}

// Threads without a slot: between reading gpioAccessClass and holding their
// own local reference to it. Replaced references are deleted only while
// this is zero.
std::atomic<int> classReaders{0};

// Replaced references not deleted yet. After each registration every one
// left is in a slot or may be held by a thread without one, so there are at
// most kSlots of them, plus the one just replaced while it is being checked.
// Interrupts lock only to free them: the last reader out of a retired
// reference deletes it, so none outlives the interrupts that use it.
constexpr int kMaxRetired = kSlots;
std::mutex registrationMutex;
jclass retired[kMaxRetired + 1];  // these two guarded by registrationMutex
int retiredCount = 0;
std::atomic<bool> retiredWaiting{false};

bool inAnySlot(jclass ref) {
    for (const std::atomic<jclass>& used : slotInUse) {
        if (used.load() == ref) return true;
    }
    return false;
}

// Caller holds registrationMutex, and no thread without a slot is reading.
void deleteUnused(JNIEnv* env) {
    int kept = 0;
    for (int i = 0; i < retiredCount; ++i) {
        if (inAnySlot(retired[i])) {
            retired[kept++] = retired[i];
        } else {
            env->DeleteGlobalRef(retired[i]);
        }
    }
    retiredCount = kept;
    if (kept == 0) retiredWaiting.store(false);
}

// On an interrupt thread that has just stopped reading.
void deleteUnusedAfterReading(JNIEnv* env) {
    // Sequentially consistent, pairing with setIrqTarget: a registration
    // that saw this reader's slot still set stored retiredWaiting first.
    if (!retiredWaiting.load()) return;
    std::lock_guard<std::mutex> lock(registrationMutex);
    if (classReaders.load() == 0) deleteUnused(env);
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
    // Sequentially consistent, pairing with enterIrqTarget: a reader either
    // finds the new reference, or is seen in its slot or in classReaders.
    jclass old = gpioAccessClass.exchange(ref);
    if (old != nullptr) {
        retired[retiredCount++] = old;
        retiredWaiting.store(true);  // before the slots are looked at
    }
    if (classReaders.load() == 0) {
        deleteUnused(env);
    } else if (retiredCount > kMaxRetired) {
        // Readers without a slot only hold on for one NewLocalRef, so this
        // wait is short; readers in slots are never waited for (a listener
        // may register from the interrupt thread itself).
        while (classReaders.load() != 0) sched_yield();
        deleteUnused(env);
    }
}

JNIEnv* enterIrqTarget(jclass* cls) {
    JavaVM* vm = gpioAccessJavaVm.load(std::memory_order_acquire);
    if (vm == nullptr) return nullptr;
    JNIEnv* env = attachedEnv(vm);
    if (env == nullptr) return nullptr;

    // A slot already set means this interrupt was reported inside another
    // on the same thread (a listener calling into a library that reports at
    // once): it takes the slotless way, leaving the outer one's reference.
    const int own = threadSlot();
    if (own >= 0 && slotInUse[own].load(std::memory_order_relaxed) == nullptr) {
        std::atomic<jclass>& slot = slotInUse[own];
        jclass global = gpioAccessClass.load();
        // Published, then checked to be still current: a registration that
        // replaced it meanwhile may not have seen the slot in time.
        for (;;) {
            slot.store(global);
            const jclass now = gpioAccessClass.load();
            if (now == global) break;
            global = now;
        }
        if (global == nullptr) return nullptr;
        *cls = global;
        return env;
    }

    classReaders.fetch_add(1);
    jclass global = gpioAccessClass.load();
    jclass local = global != nullptr ? static_cast<jclass>(env->NewLocalRef(global)) : nullptr;
    classReaders.fetch_sub(1);
    deleteUnusedAfterReading(env);
    if (local == nullptr) return nullptr;
    *cls = local;
    return env;
}

void leaveIrqTarget(JNIEnv* env, jclass cls) {
    // The slot holds cls only for the interrupt that published it there; a
    // nested one holds a local reference, never equal to a live global one.
    const int own = threadSlot();
    if (own >= 0 && slotInUse[own].load(std::memory_order_relaxed) == cls) {
        slotInUse[own].store(nullptr);
        deleteUnusedAfterReading(env);
    } else {
        env->DeleteLocalRef(cls);
    }
}

}  // namespace pinlark::binding
