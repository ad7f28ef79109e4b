#include "RecordFile.h"

#include <climits>
#include <cstdint>

#include "ModifiedUtf8.h"

namespace pinlark::testsupport {

namespace {

// The length is spelled out because the text begins with a 00 byte: measured as a C string it
// would be empty.
constexpr std::string_view kChildStartTag("\0start ", 7);

}  // namespace

std::string recordBytes(int pid, std::string_view info, std::optional<std::uint64_t> childStart) {
    std::string bytes = std::to_string(pid);
    bytes += '\n';
    // As a C string would: so no info text holds the 00 byte a start follows.
    bytes += cutModifiedUtf8(info.substr(0, info.find('\0')), kRecordInfoMaxBytes);
    bytes += '\n';
    if (childStart) bytes += startTrailer(*childStart);
    return bytes;
}

std::string startTrailer(std::uint64_t childStart) {
    std::string trailer(kChildStartTag);
    trailer += std::to_string(childStart);
    trailer += '\n';
    return trailer;
}

std::optional<std::uint64_t> recordedChildStart(std::string_view bytes) {
    if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
    bytes.remove_suffix(1);
    const std::size_t digitsAt = bytes.find_last_not_of("0123456789") + 1;  // npos + 1 is 0
    const std::string_view digits = bytes.substr(digitsAt);
    bytes.remove_suffix(digits.size());
    // UINT64_MAX has 20 digits. The one byte asked for beyond the tag is the line feed before it,
    // so the index below cannot wrap.
    if (digits.empty() || digits.size() > 20 || bytes.size() < kChildStartTag.size() + 1) return std::nullopt;
    if (bytes.substr(bytes.size() - kChildStartTag.size()) != kChildStartTag) return std::nullopt;
    if (bytes[bytes.size() - kChildStartTag.size() - 1] != '\n') return std::nullopt;
    std::uint64_t ticks = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a digit 5
        // still fits, a 6 is refused.
        if (ticks > (UINT64_MAX - digit) / 10) return std::nullopt;
        ticks = ticks * 10 + digit;
    }
    return ticks;
}

std::string RecordLineReader::readLine() {
    // Zeroed: a getline on a failed stream need not store anything.
    char line[kRecordLineMaxLength + 2] = {};
    in_.getline(line, kRecordLineMaxLength + 1);
    return std::string(line);
}

int parseRecordNumber(std::string_view line) {
    std::size_t pos = 0;
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    bool negative = false;
    if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
        negative = line[pos] == '-';
        ++pos;
    }
    // INT_MIN's magnitude fits here; past it the number is only read on.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT_MAX) + 1;
    std::int64_t magnitude = 0;
    bool outOfRange = false;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
        // Left alone once out of range, magnitude never passes kLimit * 10 + 9, however many
        // digits follow.
        if (outOfRange) continue;
        magnitude = magnitude * 10 + (line[pos] - '0');
        outOfRange = magnitude > kLimit;
    }
    // 2147483648 gets through the loop because it is valid after a minus sign; without one it is
    // INT_MAX + 1 and gives 0.
    if (outOfRange || (!negative && magnitude == kLimit)) return 0;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::optional<int> recordedChildPid(std::istream& record) {
    const int pid = parseRecordNumber(RecordLineReader(record).readLine());
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::string forkInfoText(int pid, std::string_view infoLine) {
    std::string text = "\tProcess Id:" + std::to_string(pid) + "\n\t";
    // The text before the info is at most 25 bytes (an 11-character pid), so the subtraction
    // leaves at least 102.
    text += sanitizeModifiedUtf8(infoLine, kForkInfoMaxBytes - text.size());
    return text;
}

std::string forkInfoFromRecord(std::istream& record) {
    RecordLineReader reader(record);
    // Two statements fix the order; as arguments of one call the reads could run either way round.
    const std::string pidLine = reader.readLine();
    const std::string infoLine = reader.readLine();
    return forkInfoText(parseRecordNumber(pidLine), infoLine);
}

}  // namespace pinlark::testsupport
