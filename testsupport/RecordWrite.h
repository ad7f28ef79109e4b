// Writing a record where others may write too: records usually go to a
// world-writable directory such as /tmp, and test programs run as root.
#ifndef PINLARK_TESTSUPPORT_RECORDWRITE_H
#define PINLARK_TESTSUPPORT_RECORDWRITE_H

#include <time.h>

#include <string>
#include <string_view>

namespace pinlark::testsupport {

// Makes the file `name` hold exactly `bytes`: a new file (mode 0666 less
// the umask), or a regular file of ours with a single name, truncated only
// once it is known to be one. Anything else under the name is left as it
// is and nothing is written: a symbolic link, whoever made it (it could
// point anywhere, /etc/passwd included); a file of another user; a file
// with a second name (a hard link to a file of ours somewhere else); a
// directory, FIFO or device (none is even opened, so opening has no side
// effect and cannot block). A `stamp` given becomes the file's
// modification time once written (where the file system lets it be set;
// else it keeps its own). True when every byte was written.
bool writeRecordFile(const std::string& name, std::string_view bytes, const struct timespec* stamp = nullptr);

}  // namespace pinlark::testsupport

#endif
