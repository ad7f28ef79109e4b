// Reading a record where others may write too, as carefully as it is
// written (RecordWrite.h): a name in /tmp can be anyone's, and test
// programs run as root, so what is found there is trusted only when it is
// a plain file of ours, judged on the descriptor it is read through.
#ifndef PINLARK_TESTSUPPORT_RECORDREAD_H
#define PINLARK_TESTSUPPORT_RECORDREAD_H

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pinlark::testsupport {

// Enough for the two lines a record is read as (each read to 255 bytes)
// and far more than a record written here holds.
inline constexpr std::size_t kRecordReadMaxBytes = 1024;

// A regular file owned by the effective user with this one name: the only
// kind of file a record is written into, read from or removed.
bool isOwnPlainFile(const struct stat& st);

// A record file of ours, open for as long as the object lives.
class OwnRecord {
public:
    // Opens `name` once (no symbolic link followed, no blocking open of a
    // FIFO swapped in) and reads it through that descriptor when fstat shows
    // a plain file of ours; nullopt for anything else, which is then neither
    // read nor, by removeName, removed. No device is opened at all.
    static std::optional<OwnRecord> open(const std::string& name);

    OwnRecord(OwnRecord&& other) noexcept;
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;
    OwnRecord& operator=(OwnRecord&&) = delete;
    ~OwnRecord();

    // As fstat gave it for the open file.
    const struct stat& status() const { return status_; }
    // The open file, for what fstat does not show (its attributes).
    int descriptor() const { return fd_; }
    // The file's bytes, or its first kRecordReadMaxBytes when longer.
    const std::string& bytes() const { return bytes_; }
    bool complete() const { return complete_; }

    // Removes `name` if it still is this file. The file stays open until
    // then, so its inode number cannot have gone to another file; in a
    // sticky directory such as /tmp nobody else can replace a file of ours
    // under its name, elsewhere a writer of the directory could between the
    // check and the removal.
    void removeName(const std::string& name) const;

private:
    OwnRecord(int fd, const struct stat& status, std::string bytes, bool complete);

    int fd_;
    struct stat status_;
    std::string bytes_;
    bool complete_;
};

}  // namespace pinlark::testsupport

#endif
