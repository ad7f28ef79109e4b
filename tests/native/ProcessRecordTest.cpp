// The process and file work under the test-support natives, where the JNI
// tests cannot reach: the signal state a fork leaves on both sides, a
// signal that races the child's start, and what counts as a record.
#include "ProcessRecord.h"

#include "ForkSignals.h"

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
    const pid_t child = forkWithDefaultEndSignals();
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
