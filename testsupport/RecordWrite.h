// Writing a record where others may write too: records usually go to a
// world-writable directory such as /tmp, and test programs run as root.
#ifndef PINLARK_TESTSUPPORT_RECORDWRITE_H
#define PINLARK_TESTSUPPORT_RECORDWRITE_H

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RecordStart.h"

namespace pinlark::testsupport {

// Makes the name `name` hold exactly `bytes` (and, with `childStart`, that
// start where RecordStart.h says), never through a link and never into
// anyone else's file:
// - a plain file of ours with a single name is written in place,
//   truncated only once it is known to be one; a name where nothing is
//   becomes a new file;
// - anything else but a directory or a device (a symbolic link, whoever
//   made it; a file of another user; a file with a second name, a hard
//   link to a file of ours elsewhere; a FIFO or socket) is replaced
//   whole: a new file in the same directory, made with O_EXCL so no name
//   prepared there is followed, filled, then renamed over the name. What
//   was there, and what it led to, is left as it was; where the directory
//   does not let us replace it (another user's file in a sticky /tmp,
//   unless we are root) nothing changes and the new file is removed;
// - a directory or device is left alone, never even opened (a tape
//   rewinds, a serial line raises its modem lines) nor replaced.
// A new file gets mode 0666 less the umask. A `stamp` given becomes the
// file's modification time where the start is not kept in it (where the
// file system lets it be set; else it keeps its own). `startPlaces`
// (StartPlace bits) limits where the start may go, the trailer after the
// text being the last resort. True when every byte was written.
bool writeRecordFile(const std::string& name, std::string_view bytes, const struct timespec* stamp = nullptr,
                     std::optional<std::uint64_t> childStart = std::nullopt,
                     unsigned startPlaces = kEveryStartPlace);

}  // namespace pinlark::testsupport

#endif
