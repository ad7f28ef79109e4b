// Where a record keeps its child's start (clock ticks since boot, as
// /proc/<pid>/stat gives it), so that its text stays the two lines every
// reader expects. In order of preference:
// - its modification time: seconds before 1970, which no clock of the
//   kernel ever gives a file (settimeofday refuses them), so no stamp a
//   file system gave is read as a start. Kept where the file system holds
//   nanoseconds and times before 1970 (tmpfs, ext4 with 256-byte inodes,
//   btrfs, xfs);
// - an extended attribute, user.pinlark.start, where the file system has
//   them (ext4 with 128-byte inodes, ubifs, jffs2 built with them, tmpfs
//   from Linux 6.6), bound to the modification time it was set with, so a
//   record rewritten since no longer counts as its child's;
// - where neither holds (vfat, jffs2 without attributes), the earlier
//   versions' trailer after the two lines (RecordFile.h).
#ifndef PINLARK_TESTSUPPORT_RECORDSTART_H
#define PINLARK_TESTSUPPORT_RECORDSTART_H

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinlark::testsupport {

// The places a writer may try, as bits; the trailer is always the last resort.
enum StartPlace : unsigned {
    kStartInStamp = 1u << 0,
    kStartInAttribute = 1u << 1,
};
inline constexpr unsigned kEveryStartPlace = kStartInStamp | kStartInAttribute;

inline constexpr char kStartAttributeName[] = "user.pinlark.start";

// The modification time that carries `ticks`: second -1 - ticks / 10^9,
// nanosecond ticks % 10^9 (so 1969-12-31 23:59:59 and the ticks as
// nanoseconds for the first 115 days of a board at 100 ticks a second).
// Nullopt past 10^12 ticks, which no board reaches.
std::optional<struct timespec> startStamp(std::uint64_t ticks);

// The start a modification time carries, or nullopt for any other time.
std::optional<std::uint64_t> stampedStart(const struct timespec& mtime);

// The attribute's value: the ticks and the modification time it goes with,
// in decimal ("<ticks> <seconds> <nanoseconds>").
std::string startAttributeValue(std::uint64_t ticks, const struct timespec& mtime);

// The start an attribute value holds, or nullopt when it is not one or
// was set with another modification time than `mtime`.
std::optional<std::uint64_t> attributeStart(std::string_view value, const struct timespec& mtime);

// The start the open record `fd` keeps: its trailer (the whole file is
// `bytes`, `complete` when nothing was left unread), its modification
// time, or its attribute; nullopt where it keeps none.
std::optional<std::uint64_t> keptStart(int fd, const struct stat& st, std::string_view bytes, bool complete);

}  // namespace pinlark::testsupport

#endif
