#include "RecordStart.h"

#include <sys/xattr.h>

#include <cstdint>
#include <limits>

#include "RecordFile.h"

namespace pinlark::testsupport {
namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;
// Seconds -1 to -1000 carry starts: up to 10^12 ticks.
constexpr std::uint64_t kStampedSeconds = 1000;

// A decimal number of digits only, as written here.
std::optional<std::uint64_t> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<struct timespec> startStamp(std::uint64_t ticks) {
    if (ticks / kNsPerSecond >= kStampedSeconds) return std::nullopt;
    struct timespec stamp = {};
    stamp.tv_sec = -1 - static_cast<time_t>(ticks / kNsPerSecond);
    stamp.tv_nsec = static_cast<long>(ticks % kNsPerSecond);
    return stamp;
}

std::optional<std::uint64_t> stampedStart(const struct timespec& mtime) {
    const std::int64_t seconds = mtime.tv_sec;
    if (seconds > -1 || seconds < -static_cast<std::int64_t>(kStampedSeconds)) return std::nullopt;
    if (mtime.tv_nsec < 0 || static_cast<std::uint64_t>(mtime.tv_nsec) >= kNsPerSecond) return std::nullopt;
    return static_cast<std::uint64_t>(-1 - seconds) * kNsPerSecond + static_cast<std::uint64_t>(mtime.tv_nsec);
}

std::string startAttributeValue(std::uint64_t ticks, const struct timespec& mtime) {
    return std::to_string(ticks) + ' ' + std::to_string(static_cast<std::int64_t>(mtime.tv_sec)) + ' ' +
           std::to_string(mtime.tv_nsec);
}

std::optional<std::uint64_t> attributeStart(std::string_view value, const struct timespec& mtime) {
    const std::size_t first = value.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> ticks = decimal(value.substr(0, first));
    // Compared as written: no second spelling of the same numbers passes.
    if (!ticks || value != startAttributeValue(*ticks, mtime)) return std::nullopt;
    return ticks;
}

std::optional<std::uint64_t> keptStart(int fd, const struct stat& st, std::string_view bytes, bool complete) {
    if (complete) {
        if (const std::optional<std::uint64_t> trailer = recordedChildStart(bytes)) return trailer;
    }
    if (const std::optional<std::uint64_t> stamped = stampedStart(st.st_mtim)) return stamped;
    char value[64];
    const ssize_t n = fgetxattr(fd, kStartAttributeName, value, sizeof value);
    if (n <= 0) return std::nullopt;
    return attributeStart(std::string_view(value, static_cast<std::size_t>(n)), st.st_mtim);
}

}  // namespace pinlark::testsupport
