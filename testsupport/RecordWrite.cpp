#include "RecordWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "RecordFile.h"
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

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets the modification time and tells whether the file now shows exactly
// that one: a file system cuts what it cannot hold (whole seconds on FAT,
// jffs2, ubifs and ext4 with small inodes; no time before 1970 on FAT,
// jffs2 and 9p).
bool setModificationTime(int fd, const struct timespec& mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    struct stat st;
    return futimens(fd, times) == 0 && fstat(fd, &st) == 0 && sameTime(st.st_mtim, mtime);
}

// The given stamp, or, without one, the file system's own "now" (undoing
// a start the file system only kept in part).
void stampAfterTheLastWrite(int fd, const struct timespec* stamp) {
    const struct timespec now = {0, UTIME_NOW};
    const struct timespec times[2] = {{0, UTIME_OMIT}, stamp != nullptr ? *stamp : now};
    futimens(fd, times);  // else the stamp is the file system's, a little older
}

bool keepStartInAttribute(int fd, std::uint64_t start) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const std::string value = startAttributeValue(start, st.st_mtim);
    return fsetxattr(fd, kStartAttributeName, value.data(), value.size(), 0) == 0;
}

// The text, then the child's start where no reader of the text sees it:
// in the modification time, else in an attribute, else after the text.
// An attribute left by an earlier write of the same file goes.
bool fillRecord(int fd, std::string_view bytes, const struct timespec* stamp, std::optional<std::uint64_t> start,
                unsigned places) {
    if (!writeAll(fd, bytes)) return false;
    if (!start) {
        fremovexattr(fd, kStartAttributeName);
        if (stamp != nullptr) stampAfterTheLastWrite(fd, stamp);
        return true;
    }
    const std::optional<struct timespec> startTime = startStamp(*start);
    if ((places & kStartInStamp) != 0 && startTime && setModificationTime(fd, *startTime)) {
        fremovexattr(fd, kStartAttributeName);
        return true;
    }
    stampAfterTheLastWrite(fd, stamp);
    if ((places & kStartInAttribute) != 0 && keepStartInAttribute(fd, *start)) return true;
    fremovexattr(fd, kStartAttributeName);
    if (!writeAll(fd, startTrailer(*start))) return false;
    stampAfterTheLastWrite(fd, stamp);
    return true;
}

// A name for the new file beside the record, short enough for any
// directory (a record's own name may be 254 characters long).
std::string spareName(const std::string& name) {
    static std::atomic<unsigned> made{0};
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".pinlark-%x-%x-%lx", static_cast<unsigned>(getpid()), made++,
                  static_cast<unsigned long>(now.tv_nsec));
    return name.substr(0, name.rfind('/') + 1) + suffix;  // npos + 1 is 0: the working directory
}

// Puts a new file of ours under `name` in one step, whatever was there
// but a directory (which rename refuses).
bool replaceRecordFile(const std::string& name, std::string_view bytes, const struct timespec* stamp,
                       std::optional<std::uint64_t> start, unsigned places) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string spare = spareName(name);
        // O_EXCL: no name someone prepared, link or file, is ever opened.
        const int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        bool written = fillRecord(fd, bytes, stamp, start, places);
        written = close(fd) == 0 && written;
        if (written && rename(spare.c_str(), name.c_str()) == 0) return true;
        unlink(spare.c_str());
        return false;
    }
    return false;
}

}  // namespace

bool writeRecordFile(const std::string& name, std::string_view bytes, const struct timespec* stamp,
                     std::optional<std::uint64_t> childStart, unsigned startPlaces) {
    // Checked before opening so no device is opened, and what is no plain
    // file is not opened either; checked again on what was opened, which
    // is what counts, as the name may change in between.
    struct stat st;
    const bool named = lstat(name.c_str(), &st) == 0;
    if (named && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return false;
    if (!named || S_ISREG(st.st_mode)) {
        // No O_TRUNC: a file that turns out not to be ours must keep its
        // content. O_NOFOLLOW refuses a link planted under the name;
        // O_NONBLOCK keeps a FIFO put there in between from blocking the open.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (fstat(fd, &st) == 0 && isOwnPlainFile(st)) {
                const bool written = ftruncate(fd, 0) == 0 && fillRecord(fd, bytes, stamp, childStart, startPlaces);
                return close(fd) == 0 && written;
            }
            close(fd);
        }
    }
    // Where nothing was, nothing is replaced: the name cannot be made here.
    if (!named) return false;
    // Not ours to write, or no longer what was looked at: replaced, if the
    // directory lets us.
    return replaceRecordFile(name, bytes, stamp, childStart, startPlaces);
}

}  // namespace pinlark::testsupport
