// Records go where other users may write (/tmp), and test programs run as
// root: whatever is found under a record's name is written only when it
// is a plain file of ours, and is otherwise replaced by one (never written
// through) or, where it cannot be, left exactly as it was.
#include "RecordWrite.h"

#include "ForkedChild.h"

#include <grp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "RecordFile.h"
#include "RecordStart.h"

namespace pinlark::testsupport {
namespace {

namespace fs = std::filesystem;

// An unprivileged user that owns nothing here.
constexpr uid_t kOtherUser = 65534;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Whether files in `dir` take user.* attributes (tmpfs only from Linux 6.6).
bool hasUserAttributes(const fs::path& dir) {
    const fs::path probe = dir / "attribute-probe";
    writeFile(probe, "");
    const bool taken = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return taken;
}

// Whether files in `dir` keep a time before 1970 to the nanosecond.
bool keepsStartStamps(const fs::path& dir) {
    const fs::path probe = dir / "stamp-probe";
    writeFile(probe, "");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {-2, 5}};
    struct stat st;
    const bool kept = utimensat(AT_FDCWD, probe.c_str(), times, 0) == 0 && stat(probe.c_str(), &st) == 0 &&
                      st.st_mtim.tv_sec == -2 && st.st_mtim.tv_nsec == 5;
    fs::remove(probe);
    return kept;
}

// What a record holds, and the start read back as info and stop read it.
struct Kept {
    std::string bytes;
    std::string attribute;
    struct timespec mtime;
    std::optional<std::uint64_t> start;
};

Kept keptIn(const fs::path& record) {
    Kept kept;
    kept.bytes = readFile(record);
    char value[64];
    const ssize_t n = getxattr(record.c_str(), kStartAttributeName, value, sizeof value);
    if (n > 0) kept.attribute.assign(value, static_cast<std::size_t>(n));
    const int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (fd >= 0 && fstat(fd, &st) == 0) kept.start = keptStart(fd, st, kept.bytes, true);
    if (fd >= 0) close(fd);
    kept.mtime = st.st_mtim;
    return kept;
}

class RecordWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pinlark-rw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

// A stamp given is the written file's modification time to the
// nanosecond, not the file system's clock; the access time is its own.
TEST_F(RecordWrite, AGivenStampIsTheModificationTime) {
    const fs::path record = dir / "rec";
    const struct timespec stamps[] = {{1000000000, 123456789}, {1700000000, 1}};
    for (const struct timespec& stamp : stamps) {
        ASSERT_TRUE(writeRecordFile(record, "12\nstamped\n", &stamp));
        struct stat st;
        ASSERT_EQ(stat(record.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, stamp.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, stamp.tv_nsec);
        EXPECT_NE(st.st_atim.tv_sec, stamp.tv_sec);
        EXPECT_EQ(readFile(record), "12\nstamped\n");
    }
}

TEST_F(RecordWrite, NewFileIsCreatedWithTheDefaultModeAndAFileOfOursIsReplaced) {
    const mode_t savedUmask = umask(022);
    const fs::path record = dir / "rec";
    EXPECT_TRUE(writeRecordFile(record, "12\nfirst, and longer\n"));
    EXPECT_EQ(readFile(record), "12\nfirst, and longer\n");
    struct stat st;
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(writeRecordFile(record, "13\nsecond\n"));
    EXPECT_EQ(readFile(record), "13\nsecond\n");
    umask(savedUmask);
}

// Each case plants something under the record's name. A directory is left
// as it is and the write fails; anything else is replaced by a new file of
// ours, never written through: whatever it was, and whatever it led to,
// keeps its content, and nothing is created where a link pointed.
TEST_F(RecordWrite, NothingButAPlainFileOfOursIsWrittenAndTheRestIsReplaced) {
    const std::string kept = "kept\n";
    const fs::path victim = dir / "victim";  // a file of ours elsewhere
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path& name)> plant;
        bool replaced;
    };
    const Case cases[] = {
        {"a link to a file of ours", false, [&](const fs::path& name) { fs::create_symlink(victim, name); }, true},
        {"a dangling link", false, [&](const fs::path& name) { fs::create_symlink(dir / "created", name); }, true},
        {"a link to a link", false,
         [&](const fs::path& name) {
             fs::create_symlink(victim, dir / "hop");
             fs::create_symlink(dir / "hop", name);
         },
         true},
        {"a second name of a file of ours", false, [&](const fs::path& name) { fs::create_hard_link(victim, name); },
         true},
        {"a directory", false, [&](const fs::path& name) { fs::create_directory(name); }, false},
        {"a FIFO", false, [&](const fs::path& name) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }, true},
        {"a file of another user", true,
         [&](const fs::path& name) {
             writeFile(name, kept);
             ASSERT_EQ(chown(name.c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
        {"a link made by another user", true,
         [&](const fs::path& name) {
             fs::create_symlink(victim, name);
             ASSERT_EQ(lchown(name.c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
    };
    const mode_t savedUmask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped '%s': needs root to make a file of another user\n", c.what);
            continue;
        }
        writeFile(victim, kept);
        const fs::path name = dir / "rec";
        c.plant(name);
        const fs::file_status before = fs::symlink_status(name);
        const std::set<std::string> entriesBefore = entries(dir);

        // In a child: a FIFO opened for writing would block for good.
        const int written = forkedchild::runInChild([&] { return writeRecordFile(name, "99\nwritten\n") ? 1 : 0; });
        EXPECT_EQ(written, c.replaced ? 1 : 0) << "1: written; -1: blocked";

        EXPECT_EQ(fs::symlink_status(name).type(), c.replaced ? fs::file_type::regular : before.type());
        EXPECT_EQ(readFile(victim), kept) << "written through";
        EXPECT_FALSE(fs::exists(dir / "created")) << "created where a link pointed";
        EXPECT_EQ(entries(dir), entriesBefore) << "a name made or left behind";
        struct stat st;
        // Read only as a regular file: a FIFO left there would block the test.
        if (c.replaced && lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(readFile(name), "99\nwritten\n");
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << "not the mode of a new file";
        } else if (fs::is_regular_file(fs::symlink_status(name))) {
            EXPECT_EQ(readFile(name), kept) << "truncated";
        }
        std::error_code ignored;
        fs::remove_all(name, ignored);
        fs::remove(dir / "hop", ignored);
    }
    umask(savedUmask);
}

// Another user's file in a sticky directory, written by someone who is
// neither its owner nor root: it cannot be replaced, so it is left, and
// the new file made to replace it goes again.
TEST_F(RecordWrite, WhereTheDirectoryForbidsReplacingNothingChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user and write as a third";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const fs::path name = dir / "rec";
    writeFile(name, "kept\n");  // root's, not the writer's
    const int written = forkedchild::runInChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
            return 2;
        }
        return writeRecordFile(name, "99\nwritten\n", nullptr, 5) ? 1 : 0;
    });
    EXPECT_EQ(written, 0) << "1: written; 2: could not become another user";
    EXPECT_EQ(readFile(name), "kept\n");
    EXPECT_EQ(entries(dir), std::set<std::string>{"rec"});
}

// The child's start goes where no reader of the text sees it: the
// modification time where the file system keeps it, an attribute where it
// has them, else (and only then) after the two lines as before. Each is
// read back, and a rewrite leaves no earlier place behind.
TEST_F(RecordWrite, TheStartIsKeptBesideTheTextWhereverTheFileSystemLetsIt) {
    const fs::path record = dir / "rec";
    const std::string lines = "12\nstarted\n";
    const struct timespec stamp = {1700000000, 424242};
    const std::uint64_t start = 4242;
    const bool attributes = hasUserAttributes(dir), stamps = keepsStartStamps(dir);
    if (!attributes) std::printf("no user attributes in %s: the start goes after the text there\n", dir.c_str());
    if (!stamps) std::printf("%s keeps no start in a stamp\n", dir.c_str());
    const char* const noStamp = attributes ? "attribute" : "trailer";
    struct Case {
        const char* what;
        unsigned places;
        const char* kept;  // "stamp", "attribute" or "trailer"
    };
    // Each over the last: every place is left for every other.
    const Case cases[] = {
        {"anywhere", kEveryStartPlace, stamps ? "stamp" : noStamp},
        {"no start in the stamp", kStartInAttribute, noStamp},
        {"anywhere again", kEveryStartPlace, stamps ? "stamp" : noStamp},
        {"no start in the stamp again", kStartInAttribute, noStamp},
        {"neither", 0, "trailer"},
        {"no start in the stamp, once more", kStartInAttribute, noStamp},
        {"neither, again", 0, "trailer"},
        {"anywhere, once more", kEveryStartPlace, stamps ? "stamp" : noStamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeRecordFile(record, lines, &stamp, start, c.places));
        const Kept now = keptIn(record);
        EXPECT_EQ(now.start, start);
        const std::string kept = c.kept;
        EXPECT_EQ(now.bytes, kept == "trailer" ? lines + startTrailer(start) : lines);
        EXPECT_EQ(now.attribute, kept == "attribute" ? startAttributeValue(start, stamp) : "");
        EXPECT_EQ(now.mtime.tv_sec, kept == "stamp" ? startStamp(start)->tv_sec : stamp.tv_sec);
        EXPECT_EQ(now.mtime.tv_nsec, kept == "stamp" ? startStamp(start)->tv_nsec : stamp.tv_nsec);
    }
    // A record of no child keeps no start anywhere.
    ASSERT_TRUE(writeRecordFile(record, "-1\nno child\n", &stamp));
    const Kept none = keptIn(record);
    EXPECT_EQ(none.start, std::nullopt);
    EXPECT_EQ(none.bytes, "-1\nno child\n");
    EXPECT_EQ(none.attribute, "");
    EXPECT_EQ(none.mtime.tv_sec, stamp.tv_sec);
}

TEST(RecordWriteDevices, ADeviceIsNeitherOpenedNorWritten) {
    EXPECT_FALSE(writeRecordFile("/dev/null", "1\nx\n"));
    EXPECT_FALSE(writeRecordFile("/dev/full", "1\nx\n"));
}

}  // namespace
}  // namespace pinlark::testsupport
