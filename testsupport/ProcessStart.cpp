#include "ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

namespace pinlark::testsupport {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
// What a file system that keeps whole seconds may cut: FAT keeps two.
constexpr std::int64_t kWholeSecondStampCutNs = 2 * kNsPerSecond;
// A kernel tick where the clock cannot say: HZ is 100 at the least.
constexpr std::int64_t kDefaultStampLagNs = 10000000;

// Tries at reading the wall and boot clocks close together, and how close
// (the wall clock's two reads around the boot clock's) is close enough.
constexpr int kClockPairTries = 8;
constexpr std::int64_t kCloseClockPairNs = 100000;

// Far enough either way (until the year 2112) that the sums below stay
// within 64 bits whatever stamp a file was given by hand.
constexpr std::int64_t kLatestSeconds = 4500000000;

std::int64_t nanoseconds(const struct timespec& t) {
    const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec);
    if (seconds > kLatestSeconds) return kLatestSeconds * kNsPerSecond;
    if (seconds < -kLatestSeconds) return -kLatestSeconds * kNsPerSecond;
    return seconds * kNsPerSecond + t.tv_nsec;
}

// Whole file, up to the size of a stat line; "" when it cannot be read.
std::string readSmallFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[512];
    while (text.size() < 4096) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// /proc shows the processes of our own pid namespace: /proc/self is us.
// (A PID namespace entered without mounting its own /proc shows another.)
bool procIsOurs() {
    char link[32];
    const ssize_t n = readlink("/proc/self", link, sizeof link - 1);
    if (n <= 0) return false;
    return std::string(link, static_cast<std::size_t>(n)) == std::to_string(getpid());
}

}  // namespace

std::optional<std::uint64_t> statStartTicks(std::string_view stat) {
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string_view::npos) return std::nullopt;
    // Fields 3 (the state) onwards follow ") "; the start is field 22.
    std::size_t pos = nameEnd + 1;
    for (int field = 3; field <= 22; ++field) {
        if (pos >= stat.size() || stat[pos] != ' ') return std::nullopt;
        ++pos;
        const std::size_t end = stat.find_first_of(" \n", pos);
        const std::string_view value = stat.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (value.empty()) return std::nullopt;
        if (field == 22) {
            std::uint64_t ticks = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return std::nullopt;
                const auto digit = static_cast<std::uint64_t>(c - '0');
                if (ticks > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
                ticks = ticks * 10 + digit;
            }
            return ticks;
        }
        pos += value.size();
    }
    return std::nullopt;
}

// The child starts before the record is stamped with the fine wall clock
// after the fork: its start, rounded down to a tick, is before the stamp.
// A stamp the file system gave (written by hand, or where a stamp cannot
// be set) usually trails its write by at most the coarse clock's tick, the
// stamp lag; one tick more is kept for those whose clock was held up.
bool startedAfterRecord(std::uint64_t startTicks, const struct timespec& recordChanged,
                        const StartClocks& clocks) {
    if (clocks.tickNs <= 0) return false;  // no tick: cannot tell
    const std::int64_t recordBootNs = nanoseconds(recordChanged) - clocks.wallMinusBootNs;
    std::int64_t allowanceNs = clocks.tickNs + clocks.stampLagNs;
    if (recordChanged.tv_nsec == 0) allowanceNs += kWholeSecondStampCutNs;
    const std::int64_t latestChildStartNs = recordBootNs + allowanceNs;
    if (startTicks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / clocks.tickNs)) {
        return true;  // later than any time the clocks can hold
    }
    return static_cast<std::int64_t>(startTicks) * clocks.tickNs > latestChildStartNs;
}

std::optional<std::int64_t> wallMinusBootNs(int (*readClock)(clockid_t, struct timespec*)) {
    std::optional<std::int64_t> best;
    std::int64_t bestWidthNs = std::numeric_limits<std::int64_t>::max();
    for (int attempt = 0; attempt < kClockPairTries && bestWidthNs > kCloseClockPairNs; ++attempt) {
        struct timespec before, boot, after;
        if (readClock(CLOCK_REALTIME, &before) != 0 || readClock(CLOCK_BOOTTIME, &boot) != 0 ||
            readClock(CLOCK_REALTIME, &after) != 0) {
            return std::nullopt;
        }
        const std::int64_t widthNs = nanoseconds(after) - nanoseconds(before);
        if (widthNs < 0) continue;  // set back in between: `before` may be ahead
        if (widthNs < bestWidthNs) {
            bestWidthNs = widthNs;
            best = nanoseconds(before) - nanoseconds(boot);
        }
    }
    return best;
}

std::optional<StartClocks> currentStartClocks() {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0 || ticksPerSecond > kNsPerSecond) return std::nullopt;
    // The start times of /proc count from boot, suspended time included.
    const std::optional<std::int64_t> wallMinusBoot = wallMinusBootNs(clock_gettime);
    if (!wallMinusBoot) return std::nullopt;
    StartClocks clocks;
    clocks.tickNs = kNsPerSecond / ticksPerSecond;
    clocks.wallMinusBootNs = *wallMinusBoot;
    // Stamps a file system gives come from the coarse wall clock, whose
    // resolution is the kernel's tick (ours are fine, see forkAndRecord).
    clocks.stampLagNs = kDefaultStampLagNs;
#ifdef CLOCK_REALTIME_COARSE
    struct timespec coarse;
    if (clock_getres(CLOCK_REALTIME_COARSE, &coarse) == 0 && nanoseconds(coarse) > 0) {
        clocks.stampLagNs = nanoseconds(coarse);
    }
#endif
    return clocks;
}

std::optional<std::uint64_t> processStartTicks(pid_t pid) {
    if (pid <= 0 || !procIsOurs()) return std::nullopt;
    return statStartTicks(readSmallFile("/proc/" + std::to_string(pid) + "/stat"));
}

bool mayBeRecordedChild(pid_t pid, const struct timespec& recordChanged,
                        std::optional<std::uint64_t> recordedStart) {
    if (!procIsOurs()) return true;
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;  // gone since it was probed
    const std::optional<std::uint64_t> start = statStartTicks(stat);
    if (!start) return true;
    // The child's own start, read just after the fork: no clock to compare.
    if (recordedStart) return *start == *recordedStart;
    const std::optional<StartClocks> clocks = currentStartClocks();
    return !clocks || !startedAfterRecord(*start, recordChanged, *clocks);
}

}  // namespace pinlark::testsupport
