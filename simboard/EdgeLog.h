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
    // 1 while a listener may sleep: a publisher that finds it 0 wakes
    // nobody, at no cost. The publisher that wakes the sleepers clears it
    // and each sleeper sets it again before it sleeps, so a listener
    // killed in its sleep costs one wake-up, once.
    std::atomic<uint32_t> sleeping;
    // Raised by every publisher that clears the flag: the futex word
    // listeners sleep on, with the value read before they set the flag.
    // So any clear after a listener looked ends its sleep, even when
    // another listener has set the flag again meanwhile (with the flag as
    // futex word, a listener preempted before its sleep then slept past
    // the edge).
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
// After that lock is released: wakes the listeners that sleep.
void wake(EdgeLog& log);

// Copies the edges published from `next` on that `self` did not make, up
// to `max`, and moves `next` past everything looked at. Edges overwritten
// before they were read, or that do not hold a pin and a level, are added
// to `lost`.
int collect(const EdgeLog& log, uint32_t& next, int32_t self, int pinCount, Edge* out, int max,
            long& lost);

// Returns once `count` may have moved past `next` (at once if it has).
// beforeWait(arg), when given, runs at the last moment before the sleep
// proper, where a listener preempted is most at risk: for tests to hold
// a listener there.
void sleep(EdgeLog& log, uint32_t next, void (*beforeWait)(void*) = nullptr, void* arg = nullptr);

// "" when the log is one that publishLocked() could have left; otherwise
// what is wrong with it.
std::string problem(const EdgeLog& log, int pinCount);

}  // namespace edges
}  // namespace pinlarksim

#endif
