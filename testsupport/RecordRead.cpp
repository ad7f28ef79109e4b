#include "RecordRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pinlark::testsupport {

bool isOwnPlainFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

std::optional<OwnRecord> OwnRecord::open(const std::string& name) {
    // Looked at first only so that no device is opened (a tape rewinds, a
    // serial line raises its modem lines); what is trusted is the status of
    // what was opened, as the name may change in between.
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (fstat(fd, &st) != 0 || !isOwnPlainFile(st)) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[256];
    bool complete = false;
    while (bytes.size() <= kRecordReadMaxBytes) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > kRecordReadMaxBytes) {
        bytes.resize(kRecordReadMaxBytes);
        complete = false;
    }
    return OwnRecord(fd, st, std::move(bytes), complete);
}

OwnRecord::OwnRecord(int fd, const struct stat& status, std::string bytes, bool complete)
    : fd_(fd), status_(status), bytes_(std::move(bytes)), complete_(complete) {}

OwnRecord::OwnRecord(OwnRecord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_), bytes_(std::move(other.bytes_)),
      complete_(other.complete_) {}

OwnRecord::~OwnRecord() {
    if (fd_ >= 0) close(fd_);
}

void OwnRecord::removeName(const std::string& name) const {
    struct stat now;
    if (lstat(name.c_str(), &now) == 0 && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino) {
        unlink(name.c_str());
    }
}

}  // namespace pinlark::testsupport
