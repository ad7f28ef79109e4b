// A publisher of edges killed at a point of its wake (the hook edges::wake
// offers), and a look at whether a listener thread sleeps, for the cases
// that show no such death stalls a listener of another process.
#ifndef PINLARK_TESTS_KILLEDPUBLISHER_H
#define PINLARK_TESTS_KILLEDPUBLISHER_H

#include "EdgeLog.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace killedpublisher {

// Published, then killed before its wake began; the others are the
// points of edges::WakePoint.
constexpr int kNoWake = -1;
constexpr int kPoints[] = {kNoWake, static_cast<int>(pinlarksim::edges::WakePoint::FlagSeen),
                           static_cast<int>(pinlarksim::edges::WakePoint::Raised),
                           static_cast<int>(pinlarksim::edges::WakePoint::Woken)};

inline std::string pointName(int point) {
    using pinlarksim::edges::WakePoint;
    switch (point) {
        case kNoWake: return "a publisher killed before its wake";
        case static_cast<int>(WakePoint::FlagSeen): return "a publisher killed with the flag seen";
        case static_cast<int>(WakePoint::Raised): return "a publisher killed with the counter raised";
        case static_cast<int>(WakePoint::Woken): return "a publisher killed with the sleepers woken";
    }
    return "a publisher killed at point " + std::to_string(point);
}

// The hook for edges::wake: `wanted` points to the point to die at.
inline void killAt(pinlarksim::edges::WakePoint point, void* wanted) {
    if (static_cast<int>(point) == *static_cast<const int*>(wanted)) raise(SIGKILL);
}

// The state letter of a thread of this process ('S' while it sleeps in the
// kernel), '?' when /proc cannot say.
inline char threadState(long tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return '?';
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    // "tid (name) S ...": the name may hold anything, and ends at the last ')'.
    const std::string text(line, n);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Whether the condition holds within the limit: what should happen soon
// must fail the case, not hang it.
template <class Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace killedpublisher

#endif
