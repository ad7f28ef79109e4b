// Records go where other users may write (/tmp), and test programs run as
// root: whatever is found under a record's name is written only when it
// is a plain file of ours, and is otherwise left exactly as it was.
#include "RecordWrite.h"

#include "ForkedChild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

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

// Each case plants something under the record's name; the write must
// fail and leave it, and whatever it leads to, unchanged.
TEST_F(RecordWrite, NothingButAPlainFileOfOursIsWritten) {
    const std::string kept = "kept\n";
    const fs::path victim = dir / "victim";  // a file of ours elsewhere
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path& name)> plant;
    };
    const Case cases[] = {
        {"a link to a file of ours", false, [&](const fs::path& name) { fs::create_symlink(victim, name); }},
        {"a dangling link", false, [&](const fs::path& name) { fs::create_symlink(dir / "created", name); }},
        {"a link to a link", false,
         [&](const fs::path& name) {
             fs::create_symlink(victim, dir / "hop");
             fs::create_symlink(dir / "hop", name);
         }},
        {"a second name of a file of ours", false, [&](const fs::path& name) { fs::create_hard_link(victim, name); }},
        {"a directory", false, [&](const fs::path& name) { fs::create_directory(name); }},
        {"a FIFO", false, [&](const fs::path& name) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
        {"a file of another user", true,
         [&](const fs::path& name) {
             writeFile(name, kept);
             ASSERT_EQ(chown(name.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"a link made by another user", true,
         [&](const fs::path& name) {
             fs::create_symlink(victim, name);
             ASSERT_EQ(lchown(name.c_str(), kOtherUser, kOtherUser), 0);
         }},
    };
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

        // In a child: a FIFO opened for writing would block for good.
        const int written = forkedchild::runInChild([&] { return writeRecordFile(name, "99\nwritten\n") ? 1 : 0; });
        EXPECT_EQ(written, 0) << "1: written; -1: blocked";

        EXPECT_EQ(fs::symlink_status(name).type(), before.type());
        EXPECT_EQ(readFile(victim), kept) << "written through";
        EXPECT_FALSE(fs::exists(dir / "created")) << "created where a link pointed";
        if (fs::is_regular_file(fs::symlink_status(name))) {
            EXPECT_EQ(readFile(name), kept) << "truncated";
        }
        std::error_code ignored;
        fs::remove_all(name, ignored);
        fs::remove(dir / "hop", ignored);
    }
}

TEST(RecordWriteDevices, ADeviceIsNeitherOpenedNorWritten) {
    EXPECT_FALSE(writeRecordFile("/dev/null", "1\nx\n"));
    EXPECT_FALSE(writeRecordFile("/dev/full", "1\nx\n"));
}

}  // namespace
}  // namespace pinlark::testsupport
