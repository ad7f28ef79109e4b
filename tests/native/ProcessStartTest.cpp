// Telling a record's child from a stranger that got its pid: the start
// time read from /proc, the comparison on both sides of its allowance,
// and real children, live, ended and unreaped, through the record calls.
#include "ProcessStart.h"

#include "ForkSignals.h"
#include "ForkedChild.h"
#include "ProcessRecord.h"
#include "RecordStart.h"
#include "TermBlockingChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sched.h>
#include <string>
#include <thread>

namespace pinlark::testsupport {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A stat line with `name` as the command and `start` as field 22.
std::string statLine(const std::string& name, const std::string& start) {
    std::string line = "4242 (" + name + ") S";
    for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
    return line + " " + start + " 23 24 25\n";
}

TEST(StatStartTicks, ReadsField22AfterAnyCommandName) {
    struct Case {
        std::string stat;
        std::optional<std::uint64_t> ticks;
    };
    const Case cases[] = {
        {statLine("java", "123456"), 123456},
        {statLine("a b", "7"), 7},
        {statLine(") S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 99 (", "8"), 8},
        {statLine("x", "18446744073709551615"), 18446744073709551615u},
        {statLine("x", "18446744073709551616"), std::nullopt},
        {statLine("x", "12a"), std::nullopt},
        {statLine("x", "-1"), std::nullopt},
        {"4242 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21", std::nullopt},
        {"4242 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 ", std::nullopt},
        {"4242 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", 22},
        {"4242 (x) S 4 5  6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", std::nullopt},
        {"4242 x S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statStartTicks(c.stat), c.ticks) << c.stat;
    }
}

// Boot 1e9 s after the epoch; ticks of 10 ms; stamps lag by 4 ms.
constexpr StartClocks kClocks = {10 * kMs, 4 * kMs, 1000000000 * kSecond};

struct timespec wallAtBoot(std::int64_t bootNs) {
    const std::int64_t wall = bootNs + kClocks.wallMinusBootNs;
    return {static_cast<time_t>(wall / kSecond), static_cast<long>(wall % kSecond)};
}

// The child starts before the write and the stamp may lag it: a start up
// to a tick and a stamp lag after the stamp is the child's, any later is
// a stranger's.
TEST(StartedAfterRecord, OnlyAStartPastTheAllowanceIsAStranger) {
    const std::int64_t record = 500 * kSecond + 3 * kMs + 123;  // boot time of the stamp
    const std::int64_t allowance = kClocks.tickNs + kClocks.stampLagNs;
    const auto ticksAt = [](std::int64_t bootNs) { return static_cast<std::uint64_t>(bootNs / kClocks.tickNs); };
    struct Case {
        const char* what;
        std::uint64_t startTicks;
        struct timespec stamp;
        bool stranger;
    };
    const Case cases[] = {
        {"started long before", ticksAt(record - 100 * kSecond), wallAtBoot(record), false},
        {"started in the tick of the stamp", ticksAt(record), wallAtBoot(record), false},
        {"started the tick after", ticksAt(record) + 1, wallAtBoot(record), false},
        {"last start within the allowance", ticksAt(record + allowance), wallAtBoot(record), false},
        {"first start past it", ticksAt(record + allowance) + 1, wallAtBoot(record), true},
        {"started a second after", ticksAt(record + kSecond), wallAtBoot(record), true},
        {"a whole-second stamp may be 2 s early", ticksAt(500 * kSecond + 2 * kSecond), wallAtBoot(500 * kSecond),
         false},
        {"but no more", ticksAt(500 * kSecond + 2 * kSecond + allowance) + 1, wallAtBoot(500 * kSecond), true},
        {"a record from before this boot names no one", 0, wallAtBoot(-60 * kSecond), true},
        {"a start past any clock", UINT64_MAX, wallAtBoot(record), true},
        // Stamps given by hand, as far as time_t goes: no overflow either way.
        {"a stamp in the farthest future", ticksAt(record), {std::numeric_limits<time_t>::max(), 999999999}, false},
        {"a stamp in the farthest past", 0, {std::numeric_limits<time_t>::min(), 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startedAfterRecord(c.startTicks, c.stamp, kClocks), c.stranger) << c.what;
    }
}

// Clocks that move on by `pauseNs` at each read during the first
// `slowTries` tries (three reads each) and stand still after; the wall
// clock is `offsetNs` ahead of the boot clock, or steps back by a second
// in the middle of every try.
struct FakeClocks {
    std::int64_t offsetNs;
    std::int64_t pauseNs;
    int slowTries;
    bool wallSetBack;
    bool bootUnreadable;
    std::int64_t nowNs;
    int reads;
};
FakeClocks fake;

int readFakeClock(clockid_t id, struct timespec* t) {
    if (id == CLOCK_BOOTTIME && fake.bootUnreadable) return -1;
    if (fake.reads++ < 3 * fake.slowTries) fake.nowNs += fake.pauseNs;
    std::int64_t ns = fake.nowNs + (id == CLOCK_REALTIME ? fake.offsetNs : 0);
    if (id == CLOCK_REALTIME && fake.wallSetBack && fake.reads % 3 == 0) ns -= kSecond;
    *t = {static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)};
    return 0;
}

// A pause between the reads (a preempted process) must not move a record
// onto the stranger side: the distance is never more than the true one,
// and exact once a try is not held up.
TEST(WallMinusBoot, APauseBetweenTheReadsNeverMakesARecordOlder) {
    constexpr std::int64_t offset = 1000000000 * kSecond;
    struct Case {
        const char* what;
        FakeClocks clocks;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"no pause", {offset, 0, 0, false, false, 100 * kSecond, 0}, offset},
        {"held up 50 ms in the first try", {offset, 50 * kMs, 1, false, false, 100 * kSecond, 0}, offset},
        {"held up in every try: the wall clock read first", {offset, 50 * kMs, 100, false, false, 100 * kSecond, 0},
         offset - 50 * kMs},
        {"wall clock set back inside every try", {offset, 0, 0, true, false, 100 * kSecond, 0}, std::nullopt},
        {"no boot clock", {offset, 0, 0, false, true, 100 * kSecond, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        fake = c.clocks;
        EXPECT_EQ(wallMinusBootNs(readFakeClock), c.expected) << c.what;
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t startTicksOf(pid_t pid) {
    const std::optional<std::uint64_t> ticks = statStartTicks(readFile("/proc/" + std::to_string(pid) + "/stat"));
    return ticks.value_or(0);
}

char stateOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

class RecordedChildren : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/pinlark-ps-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        pattern = (dir / "rec%d").string();
        record = dir / "rec1";
    }
    void TearDown() override {
        if (child > 0) forkedchild::waitFor(child, std::chrono::milliseconds(0));  // kills and reaps
        if (stranger > 0) forkedchild::waitFor(stranger, std::chrono::milliseconds(0));
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A child that waits for a signal.
    pid_t forkWaiting() {
        child = forkWithDefaultEndSignals();
        if (child == 0) {
            for (;;) pause();
        }
        return child;
    }

    // Stamps the record `offsetNs` after the latest stamp the child's start
    // allows, as this machine's clocks read now.
    void stampRelativeToAllowance(pid_t pid, std::int64_t offsetNs) {
        const std::optional<StartClocks> clocks = currentStartClocks();
        ASSERT_TRUE(clocks.has_value());
        const std::int64_t startNs = static_cast<std::int64_t>(startTicksOf(pid)) * clocks->tickNs;
        const std::int64_t stamp = startNs - clocks->tickNs - clocks->stampLagNs + offsetNs + clocks->wallMinusBootNs;
        // Never a whole second: that would widen the allowance.
        const std::int64_t ns = stamp % kSecond == 0 ? stamp + 1 : stamp;
        const struct timespec times[2] = {{static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)},
                                          {static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)}};
        ASSERT_EQ(utimensat(AT_FDCWD, record.c_str(), times, 0), 0);
    }

    fs::path dir, record;
    std::string pattern;
    pid_t child = -1;
    pid_t stranger = -1;  // a process that is not the record's child
};

// Signals sent to `pid` and not yet taken, as /proc shows them.
std::uint64_t pendingSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending |= std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return pending;
}

// Both sides of the allowance on a real process: stamped 1 ms too early
// for it, the record names a stranger, neither described nor signalled,
// and stop still removes the record; 1 ms later it names the child. The
// process blocks SIGTERM, so a stop's signal shows as pending the moment
// kill() returns.
TEST_F(RecordedChildren, ARecordOlderThanItsProcessNamesAStranger) {
    struct Case {
        std::int64_t offsetNs;
        bool child;
    };
    for (const Case c : {Case{-kMs, false}, Case{kMs, true}, Case{-kSecond, false}, Case{kSecond, true}}) {
        SCOPED_TRACE("stamped " + std::to_string(c.offsetNs) + " ns after the latest a child allows");
        child = forkTermBlocking();
        ASSERT_GT(child, 0);
        ASSERT_NE(startTicksOf(child), 0u);
        std::ofstream(record) << child << "\ninfo\n";
        stampRelativeToAllowance(child, c.offsetNs);

        struct stat st;
        ASSERT_EQ(stat(record.c_str(), &st), 0);
        EXPECT_EQ(mayBeRecordedChild(child, st.st_mtim), c.child);
        EXPECT_EQ(recordedForkInfo(pattern.c_str(), 1),
                  c.child ? "\tProcess Id:" + std::to_string(child) + "\n\tinfo" : "");
        stopRecordedFork(pattern.c_str(), 1);
        EXPECT_FALSE(fs::exists(record)) << "stop left the record";
        const bool signalled = (pendingSignals(child) & (1u << (SIGTERM - 1))) != 0;
        EXPECT_EQ(signalled, c.child) << (c.child ? "the child was not stopped" : "the stranger was signalled");
        EXPECT_EQ(forkedchild::waitFor(child, std::chrono::milliseconds(0)), forkedchild::kHung);  // killed
        child = -1;
    }
}

// Where a record may keep its child's start, each tried on its own.
struct Place {
    const char* what;
    unsigned places;
};
const Place kPlaces[] = {
    {"the start in the stamp", kEveryStartPlace},
    {"the start in an attribute (after the text where there are none)", kStartInAttribute},
    {"the start after the text", 0},
};

// Boards without a battery-backed clock have it stepped after boot. To a
// reader of a record whose stamp is the wall clock's, a step since the
// write is the stamp moved the other way: its child must still be
// described and stopped, and a process that got its pid (started clearly
// later) still refused, whichever way the clock went. A stamp that holds
// the start, or that an attribute holding it is bound to, is no wall
// clock's: no step moves it, and it is left as written. An info text with
// a line feed in it must not be taken for what a record holds beyond its
// two lines.
TEST_F(RecordedChildren, AWallClockStepChangesNotWhatARecordNames) {
    constexpr std::int64_t kHour = 3600 * kSecond;
    struct Case {
        std::int64_t stepNs;
        bool stranger;
        const char* info;
        const char* shown;
    };
    const Case cases[] = {
        {kHour, false, "child", "child"},       {-kHour, false, "child", "child"},
        {kHour, false, "two\nlines", "two"},    {kHour, true, "child", ""},
        {-kHour, true, "two\nlines", ""},       {0, true, "child", ""},
    };
    for (const Place& place : kPlaces) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(place.what) + ": " + (c.stranger ? "a stranger" : "the child") +
                         ", the clock stepped " + std::to_string(c.stepNs / kSecond) + " s, info '" + c.info + "'");
            child = forkWithDefaultEndSignals();
            if (child == 0) {
                for (;;) pause();
            }
            ASSERT_GT(child, 0);
            recordChild(record.string(), child, c.info, place.places);
            struct stat written;
            ASSERT_EQ(stat(record.c_str(), &written), 0);
            pid_t named = child;
            if (c.stranger) {
                // As a process handed the child's pid once it had ended: the
                // record as it was, naming one that started well after it.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stranger = named = forkTermBlocking();
                ASSERT_GT(stranger, 0);
                ASSERT_GT(startTicksOf(stranger), startTicksOf(child) + 1);
                const std::string bytes = readFile(record);
                std::ofstream(record, std::ios::binary | std::ios::trunc)
                    << stranger << bytes.substr(bytes.find('\n'));
            }
            const bool wallStamp =
                !stampedStart(written.st_mtim) && getxattr(record.c_str(), kStartAttributeName, nullptr, 0) < 0;
            const std::int64_t stamp = std::int64_t{written.st_mtim.tv_sec} * kSecond + written.st_mtim.tv_nsec -
                                       (wallStamp ? c.stepNs : 0);
            const struct timespec times[2] = {
                {0, UTIME_OMIT},
                wallStamp ? timespec{static_cast<time_t>(stamp / kSecond), static_cast<long>(stamp % kSecond)}
                          : written.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, record.c_str(), times, 0), 0);

            EXPECT_EQ(recordedForkInfo(pattern.c_str(), 1),
                      c.stranger ? "" : "\tProcess Id:" + std::to_string(named) + "\n\t" + c.shown);
            stopRecordedFork(pattern.c_str(), 1);
            EXPECT_FALSE(fs::exists(record)) << "stop left the record";
            if (c.stranger) {
                EXPECT_EQ(pendingSignals(stranger) & (1u << (SIGTERM - 1)), 0u) << "the stranger was signalled";
                forkedchild::waitFor(stranger, std::chrono::milliseconds(0));
                stranger = -1;
                EXPECT_EQ(forkedchild::waitFor(child, std::chrono::milliseconds(0)), forkedchild::kHung);  // killed
            } else {
                EXPECT_EQ(forkedchild::waitFor(child), 128 + SIGTERM) << "the child was not stopped";
            }
            child = -1;
        }
    }
}

// The child starts before the record is written, but within a tick of it
// either way: the allowance must take every real child.
TEST_F(RecordedChildren, EveryForkedChildIsItsRecordsChild) {
    for (int i = 0; i < 100; ++i) {
        child = forkAndRecord(pattern.c_str(), 1, "child");
        if (child == 0) {
            for (;;) pause();
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(recordedForkInfo(pattern.c_str(), 1), "\tProcess Id:" + std::to_string(child) + "\n\tchild")
            << "fork " << i;
        stopRecordedFork(pattern.c_str(), 1);
        ASSERT_EQ(forkedchild::waitFor(child), 128 + SIGTERM) << "fork " << i;
        child = -1;
    }
}

// The record's stamp, where it is the wall clock's, is not older than the
// fork, as a file system's own stamp from the coarse clock can be (file
// systems without fine-grained stamps); so a child whose clock ticks were
// held up between its start and the write is still its child. Where the
// stamp holds the start, it is exactly the child's.
TEST_F(RecordedChildren, TheRecordIsStampedNoEarlierThanTheFork) {
    for (const Place& place : kPlaces) {
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(place.what);
            struct timespec beforeFork;
            ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &beforeFork), 0);
            child = forkWithDefaultEndSignals();
            if (child == 0) {
                for (;;) pause();
            }
            ASSERT_GT(child, 0);
            recordChild(record.string(), child, "stamped", place.places);
            struct stat st;
            ASSERT_EQ(stat(record.c_str(), &st), 0);
            const auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * kSecond + t.tv_nsec; };
            if (const std::optional<std::uint64_t> start = stampedStart(st.st_mtim)) {
                EXPECT_EQ(place.places, kEveryStartPlace) << "the start in a stamp it was kept from";
                EXPECT_EQ(*start, startTicksOf(child)) << "fork " << i;
            } else {
                EXPECT_GE(ns(st.st_mtim), ns(beforeFork)) << "fork " << i;
            }
            stopRecordedFork(pattern.c_str(), 1);
            ASSERT_EQ(forkedchild::waitFor(child), 128 + SIGTERM) << "fork " << i;
            child = -1;
        }
    }
}

// A child that has ended but that nobody has reaped is still there.
TEST_F(RecordedChildren, AnUnreapedChildIsStillReported) {
    child = forkAndRecord(pattern.c_str(), 1, "zombie");
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stateOf(child) != 'Z') {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(recordedForkInfo(pattern.c_str(), 1), "\tProcess Id:" + std::to_string(child) + "\n\tzombie");
}

// A process older than a hand-written record is named by it, as ever.
TEST_F(RecordedChildren, AHandWrittenRecordNamesAnOlderLiveProcess) {
    std::ofstream(record) << getpid() << "\nmyself\n";
    EXPECT_EQ(recordedForkInfo(pattern.c_str(), 1), "\tProcess Id:" + std::to_string(getpid()) + "\n\tmyself");
}

// With no /proc of ours to ask, a record is trusted as it always was.
// Needs a mount namespace of its own (root).
TEST_F(RecordedChildren, WithoutProcTheRecordIsTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
    const pid_t pid = forkWaiting();
    ASSERT_GT(pid, 0);
    std::ofstream(record) << pid << "\ninfo\n";
    stampRelativeToAllowance(pid, -kSecond);
    const int status = forkedchild::runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return 10;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
        if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 12;
        return recordedForkInfo(pattern.c_str(), 1).empty() ? 1 : 0;
    });
    if (status >= 10) GTEST_SKIP() << "no mount namespace here (step " << status - 10 << ")";
    EXPECT_EQ(status, 0) << "a record was refused without /proc to tell";
}

}  // namespace
}  // namespace pinlark::testsupport
