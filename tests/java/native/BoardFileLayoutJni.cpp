// Where the parts of a board file lie, for the tests that corrupt one: the
// layout is the simulated board's own (its headers only, nothing linked).
#include "BoardFile.h"
#include "javapinlarkpins_BoardFileLayout.h"

#include <cstddef>
#include <cstring>

namespace {

using pinlarksim::boardfile::Layout;

constexpr std::size_t kBoard = offsetof(Layout, board);
constexpr std::size_t kMutex = kBoard + offsetof(pinlarksim::Board, mutex);

long offsetOf(const char* part) {
    if (std::strcmp(part, "magic") == 0) return offsetof(Layout, magic);
    if (std::strcmp(part, "version") == 0) return offsetof(Layout, version);
    // glibc's mutex: the lock word (the holder's tid), and the owner field
    // it sets to mark a mutex that can no longer be made consistent.
    if (std::strcmp(part, "lockWord") == 0) return kMutex + offsetof(pthread_mutex_t, __data.__lock);
    if (std::strcmp(part, "lockOwner") == 0) return kMutex + offsetof(pthread_mutex_t, __data.__owner);
    // The whole mutex: locking and unlocking a robust one also leaves the
    // thread's robust-list link in it (its last word on 32-bit glibc).
    if (std::strcmp(part, "mutex") == 0) return kMutex;
    if (std::strcmp(part, "mutexSize") == 0) return sizeof(pthread_mutex_t);
    if (std::strcmp(part, "pwmRunning6") == 0) {
        return kBoard + offsetof(pinlarksim::Board, pins) + 6 * sizeof(pinlarksim::PinState) +
               offsetof(pinlarksim::PinState, pwmRunning);
    }
    if (std::strcmp(part, "edgePin0") == 0) {
        return kBoard + offsetof(pinlarksim::Board, edges) + offsetof(pinlarksim::EdgeLog, slots) +
               offsetof(pinlarksim::EdgeSlot, pin);
    }
    if (std::strcmp(part, "size") == 0) return sizeof(Layout);
    return -1;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_javapinlarkpins_BoardFileLayout_offset(JNIEnv* env, jclass, jstring part) {
    const char* name = env->GetStringUTFChars(part, nullptr);
    if (name == nullptr) return -1;
    const long offset = offsetOf(name);
    env->ReleaseStringUTFChars(part, name);
    return offset;
}
