#include "RecordWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "RecordRead.h"

namespace pinlark::testsupport {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool writeRecordFile(const std::string& name, std::string_view bytes, const struct timespec* stamp) {
    // Checked before opening so no device is opened (a tape rewinds, a
    // serial line raises its modem lines); checked again on what was
    // opened, which is what counts, as the name may change in between.
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    // No O_TRUNC: a file that turns out not to be ours must keep its
    // content. O_NOFOLLOW refuses a link planted under the name;
    // O_NONBLOCK keeps a FIFO put there in between from blocking the open.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = fstat(fd, &st) == 0 && isOwnPlainFile(st) && ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
    if (written && stamp != nullptr) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *stamp};
        futimens(fd, times);  // else the stamp is the file system's, a little older
    }
    return close(fd) == 0 && written;
}

}  // namespace pinlark::testsupport
