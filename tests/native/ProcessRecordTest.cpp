// The process and file work under the test-support natives, where the JNI
// tests cannot reach: the signal state a fork leaves on both sides, a
// signal that races the child's start, and what counts as a record, with
// others planting names where records go.
#include "ProcessRecord.h"

#include "ForkSignals.h"

#include "ForkedChild.h"
#include "TermBlockingChild.h"

#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace pinlark::testsupport {
namespace {

namespace fs = std::filesystem;

void noted(int) {}

bool blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

void (*handlerOf(int signal))(int) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// The signals a fork may change in the child, and one it must leave alone.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// A handler and whether the signal is blocked, for one signal.
struct Disposition {
    void (*handler)(int);
    bool blocked;
    bool operator==(const Disposition& o) const { return handler == o.handler && blocked == o.blocked; }
};

Disposition dispositionOf(int signal) {
    return {handlerOf(signal), blocked(signal)};
}

// The parent's signal state for the length of a test.
class SignalState : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], nullptr, &savedActions[i]);
        pthread_sigmask(SIG_SETMASK, nullptr, &savedMask);
    }
    void TearDown() override {
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &savedActions[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    }
    static void set(const Disposition (&state)[kSignalCount]) {
        sigset_t mask;
        sigemptyset(&mask);
        for (int i = 0; i < kSignalCount; ++i) {
            struct sigaction action = {};
            action.sa_handler = state[i].handler;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[i], &action, nullptr);
            if (state[i].blocked) sigaddset(&mask, kSignals[i]);
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }

    struct sigaction savedActions[kSignalCount] = {};
    sigset_t savedMask;
};

// Order of kSignals: TERM, INT, HUP, QUIT, USR1.
const Disposition kCaught = {noted, false}, kCaughtBlocked = {noted, true};
const Disposition kIgnored = {SIG_IGN, false}, kIgnoredBlocked = {SIG_IGN, true};
const Disposition kDefault = {SIG_DFL, false}, kDefaultBlocked = {SIG_DFL, true};

// The signals that end a JVM come back with their default action,
// unblocked (SIGINT and SIGHUP only unless ignored); the rest is the
// parent's; the parent keeps all it had.
TEST_F(SignalState, ChildEndsOnTheSignalsThatEndTheJvmAndParentKeepsItsOwn) {
    struct Case {
        const char* what;
        Disposition parent[kSignalCount];
        Disposition child[kSignalCount];
    };
    const Case cases[] = {
        {"caught, SIGQUIT blocked, as in a JVM's threads",
         {kCaught, kCaught, kCaught, kCaughtBlocked, kCaught},
         {kDefault, kDefault, kDefault, kCaughtBlocked, kCaught}},
        {"caught, another signal blocked",
         {kCaught, kCaught, kCaught, kCaught, kCaughtBlocked},
         {kDefault, kDefault, kDefault, kCaught, kCaughtBlocked}},
        {"caught and blocked",
         {kCaughtBlocked, kCaughtBlocked, kCaughtBlocked, kCaughtBlocked, kCaughtBlocked},
         {kDefault, kDefault, kDefault, kCaughtBlocked, kCaughtBlocked}},
        {"ignored, as under nohup: a stop still ends it",
         {kIgnored, kIgnored, kIgnored, kIgnored, kIgnored},
         {kDefault, kIgnored, kIgnored, kIgnored, kIgnored}},
        {"ignored and blocked",
         {kIgnoredBlocked, kIgnoredBlocked, kIgnoredBlocked, kIgnoredBlocked, kDefault},
         {kDefault, kIgnoredBlocked, kIgnoredBlocked, kIgnoredBlocked, kDefault}},
        {"default and blocked, as with -Xrs under a blocking parent",
         {kDefaultBlocked, kDefaultBlocked, kDefaultBlocked, kDefaultBlocked, kDefaultBlocked},
         {kDefault, kDefault, kDefault, kDefaultBlocked, kDefaultBlocked}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.parent);
        const pid_t pid = forkWithDefaultEndSignals();
        if (pid == 0) {
            // Exit status: 10 + the index of the first signal whose handler
            // is wrong, 20 + the index of one wrongly (un)blocked.
            for (int i = 0; i < kSignalCount; ++i) {
                const Disposition now = dispositionOf(kSignals[i]);
                if (now.handler != c.child[i].handler) _exit(10 + i);
                if (now.blocked != c.child[i].blocked) _exit(20 + i);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(forkedchild::waitFor(pid), 0)
            << "10 + i: handler, 20 + i: mask wrong for signal i of TERM, INT, HUP, QUIT, USR1";
        for (int i = 0; i < kSignalCount; ++i) {
            EXPECT_TRUE(dispositionOf(kSignals[i]) == c.parent[i]) << "parent changed, signal " << kSignals[i];
        }
    }
}

// Sent before the child can have run: without the signal blocked across
// the fork, the inherited handler could take it and the child would wait
// on. SIGINT and SIGHUP are what Ctrl-C and a hang-up send a JVM's
// process group, its forked children included.
TEST_F(SignalState, EndSignalSentAsSoonAsForkReturnsEndsTheChild) {
    set({kCaught, kCaught, kCaught, kCaughtBlocked, kCaught});
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (int i = 0; i < 50; ++i) {
            const pid_t pid = forkWithDefaultEndSignals();
            if (pid == 0) {
                for (;;) pause();
            }
            ASSERT_GT(pid, 0);
            kill(pid, signal);
            ASSERT_EQ(forkedchild::waitFor(pid), 128 + signal)
                << "signal " << signal << ", fork " << i << " (-1: the signal was lost)";
        }
    }
}

class RecordDir : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pinlark-pr-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_F(RecordDir, RecordsArePlainFilesOfOursNeverLinks) {
    std::ofstream(dir / "regular") << "1\ninfo\n";
    std::ofstream(dir / "empty").flush();
    std::ofstream(dir / "two-names") << "1\ninfo\n";
    fs::create_hard_link(dir / "two-names", dir / "second-name");
    fs::create_directory(dir / "directory");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "regular", dir / "to-regular");
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_symlink(dir / "missing", dir / "dangling");
    struct Case {
        std::string name;
        bool record;
    };
    const Case cases[] = {
        {(dir / "regular").string(), true},     {(dir / "empty").string(), true},
        {(dir / "to-regular").string(), false}, {(dir / "second-name").string(), false},
        {(dir / "directory").string(), false},  {(dir / "fifo").string(), false},
        {(dir / "to-fifo").string(), false},    {(dir / "dangling").string(), false},
        {(dir / "missing").string(), false},    {"/dev/null", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isRecordFile(c.name), c.record) << c.name;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool termPending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending |= std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return (pending & (std::uint64_t{1} << (SIGTERM - 1))) != 0;
}

// An unprivileged user that owns nothing here.
constexpr uid_t kOtherUser = 65534;

// Makes this (forked) process that user, with no group of root's.
bool becomeAnotherUser() {
    return setgroups(0, nullptr) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
           setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// What someone else put under a record's name, naming a process of theirs
// (here `bystander`, which started before it). wrapperForkSet replaces it
// with the record of its child, never writing into it: what it was, or led
// to, keeps its content; info then describes the child, not that process;
// stop signals the child and removes the record, and nothing blocks.
TEST_F(RecordDir, APlantedRecordIsReplacedAndTheChildIsRecordedAndStopped) {
    const std::string pattern = (dir / "rec-%d").string();
    const fs::path record = dir / "rec-1", elsewhere = dir / "elsewhere";
    struct Case {
        const char* what;
        // False when it cannot be planted here (another user needs root).
        bool (*plant)(const fs::path& record, const fs::path& elsewhere, const std::string& bytes);
    };
    const Case cases[] = {
        {"a file of another user",
         [](const fs::path& record, const fs::path&, const std::string& bytes) {
             std::ofstream(record, std::ios::binary) << bytes;
             return geteuid() == 0 && chown(record.c_str(), kOtherUser, kOtherUser) == 0;
         }},
        {"a link to a file of ours",
         [](const fs::path& record, const fs::path& elsewhere, const std::string& bytes) {
             std::ofstream(elsewhere, std::ios::binary) << bytes;
             fs::create_symlink(elsewhere, record);
             return true;
         }},
        {"a second name of a file of ours",
         [](const fs::path& record, const fs::path& elsewhere, const std::string& bytes) {
             std::ofstream(elsewhere, std::ios::binary) << bytes;
             fs::create_hard_link(elsewhere, record);
             return true;
         }},
        {"a FIFO",
         [](const fs::path& record, const fs::path&, const std::string&) {
             return mkfifo(record.c_str(), 0600) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(record, ignored);
        fs::remove(elsewhere, ignored);
        const pid_t bystander = forkTermBlocking();
        ASSERT_GT(bystander, 0);
        const std::string planted = std::to_string(bystander) + "\nplanted\n";
        if (!c.plant(record, elsewhere, planted)) {
            forkedchild::waitFor(bystander, std::chrono::milliseconds(0));  // kills and reaps
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root\n";
            continue;
        }
        struct stat before;
        ASSERT_EQ(lstat(record.c_str(), &before), 0);
        const pid_t child = forkAndRecord(pattern.c_str(), 1, "child");
        if (child == 0) {
            for (;;) pause();
        }
        ASSERT_GT(child, 0);
        struct stat after;
        if (lstat(record.c_str(), &after) != 0) {
            ADD_FAILURE() << "no record";
        } else {
            EXPECT_NE(after.st_ino, before.st_ino) << "written into, not replaced";
            EXPECT_TRUE(S_ISREG(after.st_mode) && after.st_uid == geteuid() && after.st_nlink == 1);
            if (S_ISREG(after.st_mode)) {  // a FIFO left there would block the read
                EXPECT_EQ(readFile(record), std::to_string(child) + "\nchild\n");
            }
        }
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(readFile(elsewhere), planted) << "written through";
        }

        // In a child: a read that blocks must fail the test, not hang it.
        const std::string described = "\tProcess Id:" + std::to_string(child) + "\n\tchild";
        const int status = forkedchild::runInChild([&] {
            const bool info = recordedForkInfo(pattern.c_str(), 1) == described;
            stopRecordedFork(pattern.c_str(), 1);
            return info ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "1: info did not describe the child; -1: info or stop blocked";
        EXPECT_EQ(forkedchild::waitFor(child), 128 + SIGTERM) << "the child was not stopped";
        EXPECT_FALSE(termPending(bystander)) << "stop signalled the process the planted record names";
        EXPECT_FALSE(fs::exists(fs::symlink_status(record))) << "stop left the record";
        forkedchild::waitFor(bystander, std::chrono::milliseconds(0));
    }
}

// The table's last row, where the name cannot be replaced: another user's
// file in a sticky directory, for a writer who is neither its owner nor
// root. No record is written; info and stop neither describe nor signal
// the process it names, nor remove it, and the child forked beside it is
// still found and stopped once a record of its own is there. Exit codes:
// the first check that failed.
TEST_F(RecordDir, APlantedRecordThatCannotBeReplacedIsLeftAloneAndTheChildIsStillStopped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user and run as a third";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string pattern = (dir / "rec-%d").string();
    const fs::path record = dir / "rec-1";
    // The bystander is the writer's own, so that a wrong stop could reach it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t bystander = forkWithDefaultEndSignals();
    if (bystander == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        if (!becomeAnotherUser() || write(ready[1], "R", 1) != 1) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(bystander, 0);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const std::string planted = std::to_string(bystander) + "\nplanted\n";
    std::ofstream(record, std::ios::binary) << planted;  // root's
    struct stat before;
    ASSERT_EQ(lstat(record.c_str(), &before), 0);

    const int status = forkedchild::runInChild([&] {
        if (!becomeAnotherUser()) return 2;
        const pid_t child = forkAndRecord(pattern.c_str(), 1, "child");
        if (child == 0) {
            for (;;) pause();
        }
        if (child < 0) return 3;
        struct stat after;
        const auto unchanged = [&] {
            return lstat(record.c_str(), &after) == 0 && after.st_ino == before.st_ino && readFile(record) == planted;
        };
        int failed = 0;
        if (!unchanged()) failed = 4;
        else if (!recordedForkInfo(pattern.c_str(), 1).empty()) failed = 5;
        if (failed == 0) stopRecordedFork(pattern.c_str(), 1);
        if (failed == 0 && !unchanged()) failed = 6;
        if (failed == 0 && std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != 1) failed = 7;
        // Found and stopped once a record of its own is there.
        const std::string own = (dir / "own-%d").string();
        if (failed == 0) recordChild((dir / "own-1").string(), child, "child");
        if (failed == 0 && recordedForkInfo(own.c_str(), 1) != "\tProcess Id:" + std::to_string(child) + "\n\tchild") {
            failed = 8;
        }
        if (failed == 0) stopRecordedFork(own.c_str(), 1);
        const int end = forkedchild::waitFor(child, std::chrono::milliseconds(failed == 0 ? 10000 : 0));
        if (failed == 0 && end != 128 + SIGTERM) failed = 9;
        return failed;
    });
    EXPECT_EQ(status, 0) << "2: could not become another user; 3: no fork; 4: written over; 5: info described "
                            "it; 6: stop changed it; 7: a name made or left; 8: the child not found; 9: not stopped";
    EXPECT_FALSE(termPending(bystander)) << "stop signalled the process it names";
    forkedchild::waitFor(bystander, std::chrono::milliseconds(0));
}

// Swaps what two names are, or returns false where the kernel cannot.
bool exchangeNames(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
    constexpr unsigned kRenameExchange = 1u << 1;  // RENAME_EXCHANGE
    return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return false;
#endif
}

// The name turns into a FIFO between any two steps of a read (someone
// swaps one in, again and again, as fast as the kernel lets them): info
// and stop never block.
TEST_F(RecordDir, InfoAndStopNeverBlockOnAFifoSwappedIn) {
    const std::string pattern = (dir / "rec-%d").string();
    const fs::path record = dir / "rec-1", fifo = dir / "spare-fifo";
    // 0: a record of no child, which signals nobody.
    const auto plainRecord = [&] { std::ofstream(record, std::ios::binary) << "0\nswapped\n"; };
    plainRecord();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bool exchanging = exchangeNames(record, fifo);
    const pid_t swapper = forkedchild::forkRunning([&] {
        for (;;) {
            if (exchanging) {
                if (exchangeNames(record, fifo)) continue;
                if (errno != ENOENT) return 1;
                // Stop removed what the name was: a file of ours, or a
                // FIFO swapped in after its check. Both kinds again.
                if (fs::is_fifo(fifo)) {
                    plainRecord();
                } else if (mkfifo(record.c_str(), 0600) != 0) {
                    return 4;
                }
            } else {
                // One rename after the other where names cannot be exchanged.
                const fs::path file = dir / "spare-file", another = dir / "another-fifo";
                std::ofstream(file, std::ios::binary) << "0\nswapped\n";
                if (rename(file.c_str(), record.c_str()) != 0) return 2;
                if (mkfifo(another.c_str(), 0600) != 0 || rename(another.c_str(), record.c_str()) != 0) return 3;
            }
        }
    });
    ASSERT_GT(swapper, 0);
    // The reader reports each thousand calls; ten seconds without one is a
    // call that blocked (bounded on progress: emulators are slow).
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t reader = forkedchild::forkRunning([&] {
        close(progress[0]);
        for (int i = 1; i <= 100000; ++i) {
            recordedForkInfo(pattern.c_str(), 1);
            if (i % 4 == 0) stopRecordedFork(pattern.c_str(), 1);
            if (i % 1000 == 0 && write(progress[1], "k", 1) != 1) return 1;
        }
        return 0;
    });
    close(progress[1]);
    int reports = 0;
    char byte;
    for (struct pollfd ready = {progress[0], POLLIN, 0}; poll(&ready, 1, 10000) == 1 && read(progress[0], &byte, 1) == 1;) {
        ++reports;
    }
    close(progress[0]);
    const bool swapping = waitpid(swapper, nullptr, WNOHANG) == 0;
    forkedchild::waitFor(swapper, std::chrono::milliseconds(0));
    EXPECT_TRUE(swapping) << "the swapper ended early";
    EXPECT_EQ(reports, 100) << "info or stop blocked after " << reports * 1000 << " calls";
    // Killed at once when it blocked; else given its time to end.
    const int readerEnd = forkedchild::waitFor(reader, std::chrono::seconds(reports == 100 ? 10 : 0));
    if (reports == 100) {
        EXPECT_EQ(readerEnd, 0);
    }
}

}  // namespace
}  // namespace pinlark::testsupport
