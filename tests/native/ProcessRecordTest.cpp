// The process and file work under the test-support natives, where the JNI
// tests cannot reach: the signal state a fork leaves on both sides, a
// SIGTERM that races the child's start, and what counts as a record.
#include "ProcessRecord.h"

#include "ForkedChild.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The parent's SIGTERM and SIGUSR1 state for the length of a test.
class SignalState : public ::testing::Test {
protected:
    void SetUp() override {
        sigaction(SIGTERM, nullptr, &savedAction);
        pthread_sigmask(SIG_SETMASK, nullptr, &savedMask);
    }
    void TearDown() override {
        sigaction(SIGTERM, &savedAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    }
    static void set(void (*handler)(int), bool blockTerm, bool blockUsr1) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigset_t mask;
        sigemptyset(&mask);
        if (blockTerm) sigaddset(&mask, SIGTERM);
        if (blockUsr1) sigaddset(&mask, SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }

    struct sigaction savedAction = {};
    sigset_t savedMask;
};

// The child gets SIGTERM back alone; the parent keeps all it had.
TEST_F(SignalState, ChildHasDefaultUnblockedSigtermAndParentKeepsItsOwn) {
    struct Case {
        const char* what;
        void (*handler)(int);
        bool blockTerm, blockUsr1;
    };
    const Case cases[] = {
        {"caught, as in a JVM", noted, false, false},
        {"caught, another signal blocked", noted, false, true},
        {"ignored and blocked", SIG_IGN, true, false},
        {"default and blocked", SIG_DFL, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.handler, c.blockTerm, c.blockUsr1);
        const pid_t pid = forkWithDefaultSigterm();
        if (pid == 0) {
            if (handlerOf(SIGTERM) != SIG_DFL) _exit(1);
            if (blocked(SIGTERM)) _exit(2);
            if (blocked(SIGUSR1) != c.blockUsr1) _exit(3);  // only SIGTERM is unblocked
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(forkedchild::waitFor(pid), 0) << "1: not default; 2: still blocked; 3: other mask changed";
        EXPECT_EQ(handlerOf(SIGTERM), c.handler);
        EXPECT_EQ(blocked(SIGTERM), c.blockTerm);
        EXPECT_EQ(blocked(SIGUSR1), c.blockUsr1);
    }
}

// Sent before the child can have run: without SIGTERM blocked across the
// fork, the inherited handler could take it and the child would wait on.
TEST_F(SignalState, SigtermSentAsSoonAsForkReturnsEndsTheChild) {
    set(noted, false, false);
    for (int i = 0; i < 50; ++i) {
        const pid_t pid = forkWithDefaultSigterm();
        if (pid == 0) {
            for (;;) pause();
        }
        ASSERT_GT(pid, 0);
        kill(pid, SIGTERM);
        ASSERT_EQ(forkedchild::waitFor(pid), 128 + SIGTERM) << "fork " << i << " (-1: the signal was lost)";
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

TEST_F(RecordDir, RecordsAreRegularFilesFollowingLinks) {
    std::ofstream(dir / "regular") << "1\ninfo\n";
    std::ofstream(dir / "empty").flush();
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
        {(dir / "regular").string(), true},    {(dir / "empty").string(), true},
        {(dir / "to-regular").string(), true}, {(dir / "directory").string(), false},
        {(dir / "fifo").string(), false},      {(dir / "to-fifo").string(), false},
        {(dir / "dangling").string(), false},  {(dir / "missing").string(), false},
        {"/dev/null", false},                  {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isRecordFile(c.name), c.record) << c.name;
}

// A record reached through a link: the child it names is stopped, the
// link goes, and the file it points to stays.
TEST_F(RecordDir, StopThroughALinkRemovesTheLinkOnly) {
    const pid_t child = forkWithDefaultSigterm();
    if (child == 0) {
        for (;;) pause();
    }
    ASSERT_GT(child, 0);
    const fs::path target = dir / "elsewhere";
    std::ofstream(target) << child << "\ninfo\n";
    fs::create_symlink(target, dir / "rec-3");

    stopRecordedFork((dir / "rec-%d").c_str(), 3);

    EXPECT_EQ(forkedchild::waitFor(child), 128 + SIGTERM);
    EXPECT_FALSE(fs::is_symlink(dir / "rec-3"));
    EXPECT_TRUE(fs::is_regular_file(target));
}

}  // namespace
}  // namespace pinlark::testsupport
