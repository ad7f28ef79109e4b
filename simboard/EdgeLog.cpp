#include "EdgeLog.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace pinlarksim {
namespace edges {
namespace {

// The kernel's timespec for SYS_futex: two longs, on 32-bit targets also
// where the C library's time_t is 64 bits.
struct FutexTimeout {
    long tv_sec;
    long tv_nsec;
};

long futex(const std::atomic<uint32_t>* word, int op, uint32_t value, const FutexTimeout* timeout = nullptr) {
    // Not FUTEX_PRIVATE: the word is in memory other processes map.
    return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), op, value, timeout, nullptr, 0);
}

bool isLevel(int32_t level) { return level == 0 || level == 1; }

}  // namespace

void clear(EdgeLog& log) {
    log.count.store(0, std::memory_order_relaxed);
    log.sleeping.store(0, std::memory_order_relaxed);
    log.wakes.store(0, std::memory_order_relaxed);
    for (EdgeSlot& s : log.slots) {
        s.seq.store(kNeverWritten, std::memory_order_relaxed);
        s.pin.store(0, std::memory_order_relaxed);
        s.level.store(0, std::memory_order_relaxed);
        s.origin.store(0, std::memory_order_relaxed);
    }
}

void publishLocked(EdgeLog& log, int pin, int level, int32_t origin) {
    const uint32_t seq = log.count.load(std::memory_order_relaxed);
    EdgeSlot& s = log.slots[seq % kEdgeSlots];
    s.seq.store(seq, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.pin.store(pin, std::memory_order_relaxed);
    s.level.store(level, std::memory_order_relaxed);
    s.origin.store(origin, std::memory_order_relaxed);
    log.count.store(seq + 1, std::memory_order_release);
}

void wake(EdgeLog& log, void (*at)(WakePoint, void*), void* arg) {
    // Pairs with sleep(): either the sleeper sees the new count, or this
    // sees its flag.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint32_t seen = log.sleeping.load(std::memory_order_seq_cst);
    if (seen == 0) return;
    // The flag stays set until the sleepers are woken: a publisher killed
    // before that leaves the wake to the next one.
    if (at != nullptr) at(WakePoint::FlagSeen, arg);
    log.wakes.fetch_add(2, std::memory_order_seq_cst);
    if (at != nullptr) at(WakePoint::Raised, arg);
    futex(&log.wakes, FUTEX_WAKE, INT_MAX);
    if (at != nullptr) at(WakePoint::Woken, arg);
    // A listener that set the flag since read `wakes` after the raise and
    // stored another value: its flag stays for the next publisher. One
    // that stored this same value read `wakes` before the raise, so its
    // sleep ends at once.
    log.sleeping.compare_exchange_strong(seen, 0, std::memory_order_seq_cst);
}

void sleep(EdgeLog& log, uint32_t next, int boundMs, void (*beforeWait)(void*), void* arg) {
    // Read before the flag is set: a publisher that sees this flag (or one
    // another listener set after it) raises `wakes` past it.
    const uint32_t wakes = log.wakes.load(std::memory_order_seq_cst);
    log.sleeping.exchange(wakes + 1, std::memory_order_seq_cst);
    if (log.count.load(std::memory_order_seq_cst) != next) return;
    if (beforeWait != nullptr) beforeWait(arg);
    // The kernel compares `wakes` again: raised since, this returns at
    // once; raised later, it wakes this sleep. The bound is on the
    // monotonic clock.
    const FutexTimeout bound{boundMs / 1000, (boundMs % 1000) * 1000000L};
    futex(&log.wakes, FUTEX_WAIT, wakes, boundMs < 0 ? nullptr : &bound);
}

int collect(const EdgeLog& log, uint32_t& next, int32_t self, int pinCount, Edge* out, int max,
            long& lost) {
    int n = 0;
    while (n < max) {
        const uint32_t count = log.count.load(std::memory_order_acquire);
        if (count == next) break;
        if (count - next > kEdgeSlots) {
            lost += static_cast<long>(count - next - kEdgeSlots);
            next = count - kEdgeSlots;
        }
        const EdgeSlot& s = log.slots[next % kEdgeSlots];
        const uint32_t before = s.seq.load(std::memory_order_acquire);
        const Edge e{s.pin.load(std::memory_order_relaxed), s.level.load(std::memory_order_relaxed)};
        const int32_t origin = s.origin.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t after = s.seq.load(std::memory_order_relaxed);
        if (before != next || after != next || !isLevel(e.level) || e.pin < 0 || e.pin >= pinCount) {
            ++lost;  // rewritten under us (the writers lapped this reader), or not an edge
        } else if (origin != self) {
            out[n++] = e;
        }
        ++next;
    }
    return n;
}

std::string problem(const EdgeLog& log, int pinCount) {
    const uint32_t count = log.count.load(std::memory_order_relaxed);
    const uint32_t sleeping = log.sleeping.load(std::memory_order_relaxed);
    const uint32_t wakes = log.wakes.load(std::memory_order_relaxed);
    // A flag is 0 or a value of `wakes` plus one; `wakes` is even.
    if (sleeping % 2 == 0 && sleeping != 0) return "its edge log's sleeper flag holds " + std::to_string(sleeping);
    if (wakes % 2 != 0) return "its edge log's wake counter holds " + std::to_string(wakes);
    for (uint32_t i = 0; i < kEdgeSlots; ++i) {
        const EdgeSlot& s = log.slots[i];
        const uint32_t seq = s.seq.load(std::memory_order_relaxed);
        const int32_t pin = s.pin.load(std::memory_order_relaxed);
        const int32_t level = s.level.load(std::memory_order_relaxed);
        const std::string slot = "its edge log's slot " + std::to_string(i);
        if (pin < 0 || pin >= pinCount || !isLevel(level)) {
            return slot + " holds pin " + std::to_string(pin) + " level " + std::to_string(level);
        }
        if (seq == kNeverWritten) continue;
        // A slot holds one of the last kEdgeSlots edges, or the one a
        // writer killed mid-publish left at `count`.
        if (seq % kEdgeSlots != i || count - seq > kEdgeSlots) {
            return slot + " holds edge " + std::to_string(seq) + " of " + std::to_string(count);
        }
    }
    return "";
}

}  // namespace edges
}  // namespace pinlarksim
