// The edge log of a board file: every level change of an input, published
// for the other processes on the file. Each slot is written seqlock-style,
// its sequence number first, so a reader that copied a slot while it was
// rewritten sees the number change and counts the edge as lost instead of
// using torn fields. Knows nothing of threads, registrations or delivery:
// the listener (EdgeListener.h) follows the log and hands edges on.
#ifndef PINLARKSIM_EDGE_LOG_H
#define PINLARKSIM_EDGE_LOG_H

#include <atomic>
#include <cstdint>
#include <string>

namespace pinlarksim {

// A slot is rewritten every kEdgeSlots edges; readers detect that by the count.
constexpr uint32_t kEdgeSlots = 4096;
constexpr uint32_t kNeverWritten = ~0u;

struct EdgeSlot {
    std::atomic<uint32_t> seq;
    std::atomic<int32_t> pin;
    std::atomic<int32_t> level;
    std::atomic<int32_t> origin;  // pid of the writer, which delivers its own edges
};

// Lock-free across processes, as the board file needs: no libatomic lock
// may stand in for them.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "edge counters");
static_assert(std::atomic<int32_t>::is_always_lock_free, "edge fields");

struct EdgeLog {
    // Edges published so far.
    std::atomic<uint32_t> count;
    // Nonzero while a listener may sleep: a publisher that finds it 0
    // wakes nobody, at no cost. A listener about to sleep stores in it the
    // value of `wakes` it read, plus one (odd, so never 0); a publisher
    // that finds it set raises `wakes`, wakes the sleepers, and only then
    // clears it, and only if it still holds what that publisher read. So a
    // publisher killed anywhere in its wake leaves the sleepers woken or
    // the flag set for the next one, and a listener killed in its sleep
    // costs one wake-up, once.
    std::atomic<uint32_t> sleeping;
    // Raised by 2 (kept even) by every publisher that finds the flag set:
    // the futex word listeners sleep on, with the value read before they
    // set the flag. So any raise after a listener looked ends its sleep,
    // even when another listener has set the flag again meanwhile.
    std::atomic<uint32_t> wakes;
    EdgeSlot slots[kEdgeSlots];
};

namespace edges {

struct Edge {
    int pin;
    int level;
};

// A fresh log: nothing published, nobody sleeping.
void clear(EdgeLog& log);

// Under the lock of the board that holds the log.
void publishLocked(EdgeLog& log, int pin, int level, int32_t origin);

// Where a publisher is inside wake(), for tests to stop or kill it there.
enum class WakePoint {
    FlagSeen,  // the flag read set, nothing done yet
    Raised,    // `wakes` raised, nobody woken yet
    Woken,     // the sleepers woken, the flag not yet cleared
};
// After that lock is released: wakes the listeners that sleep. at(point,
// arg), when given, runs at each of those points.
void wake(EdgeLog& log, void (*at)(WakePoint, void*) = nullptr, void* arg = nullptr);

// Copies the edges published from `next` on that `self` did not make, up
// to `max`, and moves `next` past everything looked at. Edges overwritten
// before they were read, or that do not hold a pin and a level, are added
// to `lost`.
int collect(const EdgeLog& log, uint32_t& next, int32_t self, int pinCount, Edge* out, int max,
            long& lost);

// A sleep ends after this at the latest, and the listener looks again:
// the edge of a publisher killed before it woke anyone still arrives.
constexpr int kSleepBoundMs = 1000;

// Returns once `count` may have moved past `next` (at once if it has), or
// after boundMs (negative: no bound, for tests of the wake alone).
// beforeWait(arg), when given, runs at the last moment before the sleep
// proper, where a listener preempted is most at risk: for tests to hold
// a listener there.
void sleep(EdgeLog& log, uint32_t next, int boundMs = kSleepBoundMs, void (*beforeWait)(void*) = nullptr,
           void* arg = nullptr);

// "" when the log is one that publishLocked() could have left; otherwise
// what is wrong with it.
std::string problem(const EdgeLog& log, int pinCount);

}  // namespace edges
}  // namespace pinlarksim

#endif
