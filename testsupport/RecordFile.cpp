#include "RecordFile.h"

#include <climits>
#include <cstdint>

#include "ModifiedUtf8.h"

namespace pinlark::testsupport {

std::string recordBytes(int pid, std::string_view info) {
    std::string bytes = std::to_string(pid);
    bytes += '\n';
    bytes += cutModifiedUtf8(info, kRecordInfoMaxBytes);
    bytes += '\n';
    return bytes;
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
        if (outOfRange) continue;
        magnitude = magnitude * 10 + (line[pos] - '0');
        outOfRange = magnitude > kLimit;
    }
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
    text += sanitizeModifiedUtf8(infoLine, kForkInfoMaxBytes - text.size());
    return text;
}

std::string forkInfoFromRecord(std::istream& record) {
    RecordLineReader reader(record);
    const std::string pidLine = reader.readLine();
    const std::string infoLine = reader.readLine();
    return forkInfoText(parseRecordNumber(pidLine), infoLine);
}

}  // namespace pinlark::testsupport
