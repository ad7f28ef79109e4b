// Process record files: how later calls find a child that was forked.
// Line 1 holds fork()'s return value, line 2 the caller's info text, and
// nothing follows. The child's start is kept beside the text
// (RecordStart.h); only where the file system keeps it nowhere else, and
// in the records of earlier versions, does it follow the two lines after a
// 00 byte, which no info text can hold (a C string ends there), so nothing
// the caller wrote can be taken for it and a reader of the two lines never
// meets it.
#ifndef PINLARK_TESTSUPPORT_RECORDFILE_H
#define PINLARK_TESTSUPPORT_RECORDFILE_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace pinlark::testsupport {

// Info text is kept to what fits with its line feed in 100 bytes.
inline constexpr std::size_t kRecordInfoMaxBytes = 98;
// Longest line read back: getline into 256 bytes with a limit of 255.
inline constexpr std::size_t kRecordLineMaxLength = 254;
// Longest text wrapperForkInfo returns (a 128-byte buffer).
inline constexpr std::size_t kForkInfoMaxBytes = 127;

// The exact bytes of a record: `pid` in decimal as a stream in the classic
// locale writes an int, '\n', `info` as given but cut to 98 bytes at a
// character boundary and, as a C string, at a 00 byte, '\n'. A line feed
// inside `info` is written as it is. With `childStart` (the child's start
// in clock ticks since boot, as /proc/<pid>/stat gives it), then its
// trailer (startTrailer). Write these bytes unformatted, so no stream
// locale can change them.
std::string recordBytes(int pid, std::string_view info, std::optional<std::uint64_t> childStart = std::nullopt);

// A 00 byte, "start ", `childStart` in decimal and '\n': what follows the
// two lines where nothing else keeps the start.
std::string startTrailer(std::uint64_t childStart);

// The child's start recorded at the end of a record's `bytes` (the whole
// file), or nullopt where the record does not end that way: a record of
// no child, one written before starts were recorded, or by hand. The 00
// byte must begin a line.
std::optional<std::uint64_t> recordedChildStart(std::string_view bytes);

// Reads a record line by line as getline(buf, 255) into 256 bytes does:
// '\n' ends a line and is dropped, '\r' is kept; a longer line gives its
// first 254 characters and fails the stream, so every later line is empty;
// so is every line past the end. A 00 byte ends a line's text, as it would
// in the C buffer. No line can grow any buffer.
class RecordLineReader {
public:
    explicit RecordLineReader(std::istream& in) : in_(in) {}
    std::string readLine();

private:
    std::istream& in_;
};

// The number on a record's first line, read as atoi reads it: leading
// white space, an optional sign, decimal digits up to the first other
// character, 0 when there are none. A value outside int is 0, never a
// wrapped or clamped number, since that could name some other process.
int parseRecordNumber(std::string_view line);

// The child to signal, read from a record's first line: only a positive
// number is one. 0 and negatives would reach whole process groups (-1:
// every process we may signal), and they are what a failed fork or the
// child itself records.
std::optional<int> recordedChildPid(std::istream& record);

// wrapperForkInfo's text: "\tProcess Id:<pid>\n\t" and then `infoLine`,
// made valid modified UTF-8 and cut at a character boundary so the whole
// is at most 127 bytes.
std::string forkInfoText(int pid, std::string_view infoLine);

// forkInfoText from a record's two lines. A stream that could not be
// opened reads as empty lines: "\tProcess Id:0\n\t".
std::string forkInfoFromRecord(std::istream& record);

}  // namespace pinlark::testsupport

#endif
