// The board in a board file, shared by processes: forked children stand for
// the other processes (their mapping of the file is the parent's), so each
// case sees one board written and read from two sides.
#include "BoardFile.h"
#include "BoardLock.h"
#include "BoardState.h"
#include "ForkedChild.h"
#include "KilledPublisher.h"
#include "ProcessBoard.h"
#include "SimulatedBoard.h"
#include "Wiring.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pinlarksim;

// Chosen before any call reaches the board: a file of this process alone,
// removed at exit. CTest runs every case in a process of its own.
std::string boardPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                        "/pinlarksim-test-board-" + std::to_string(getpid());
        setenv(boardfile::kEnvironment, p.c_str(), 1);
        // A copy: this string is destroyed before the handler runs.
        static char toRemove[512];
        std::snprintf(toRemove, sizeof toRemove, "%s", p.c_str());
        std::atexit([] { std::remove(toRemove); });
        return p;
    }();
    return path;
}
const std::string chosen = boardPath();

std::mutex seenMutex;
std::vector<int> seenTypes;
std::atomic<int> seenCount{0};

void record(int, GPIO_Irq_Type type) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seenTypes.push_back(type);
    ++seenCount;
}

bool waitFor(int count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seenCount.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return waitIdle(5000);
}

class BoardFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The library falls back to a private board, and says why, where
        // robust mutexes are missing (qemu-user has no robust futex list).
        if (boardFile()[0] == '\0') GTEST_SKIP() << "no board file here: see the library's message";
        ASSERT_STREQ(boardFile(), chosen.c_str());
        reset();
        std::lock_guard<std::mutex> lock(seenMutex);
        seenTypes.clear();
        seenCount = 0;
    }
    void TearDown() override { reset(); }
};

constexpr int kIn = 5;
constexpr int kOut = 6;

TEST_F(BoardFile, WhatOneProcessWritesTheOtherReads) {
    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
        GPIOAccess::set(kOut, 1);
        return GPIOAccess::getLastResult();
    }));
    EXPECT_EQ(GPIO_DIR_OUTPUT, GPIOAccess::getDirection(kOut));
    EXPECT_EQ(1, GPIOAccess::get(kOut));
    // A second mapping of the file, as a process started later makes.
    std::string error;
    Board* other = boardfile::map(chosen, error);
    ASSERT_NE(nullptr, other) << error;
    EXPECT_NE(&board(), other);
    EXPECT_EQ(1, other->pins[kOut].outputLevel);

    reset();
    EXPECT_EQ(0, forkedchild::runInChild([] {
        return GPIOAccess::getDirection(kOut) == GPIO_DIR_INPUT && GPIOAccess::get(kOut) == 0 ? 0 : 1;
    }));
}

TEST_F(BoardFile, EdgesOfAnotherProcessArriveInOrderNoneLost) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
    ASSERT_EQ(kOk, GPIOAccess::getLastResult());
    constexpr int kEdges = 2000;
    EXPECT_EQ(0, forkedchild::runInChild([] {
        // Not its own interrupts too: the writer needs no thread (qemu-user
        // cannot start one in the child of a process that has threads).
        GPIOAccess::resetIrq(kIn);
        for (int i = 0; i < kEdges; ++i) {
            if (!driveInput(kIn, (i + 1) % 2)) return 1;
        }
        return 0;
    }));
    ASSERT_TRUE(waitFor(kEdges)) << seenCount.load();
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(static_cast<size_t>(kEdges), seenTypes.size());
    for (int i = 0; i < kEdges; ++i) {
        ASSERT_EQ(i % 2 == 0 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING, seenTypes[i]) << "edge " << i;
    }
    EXPECT_EQ(0, lostEdges());
}

TEST_F(BoardFile, EdgesOfOtherProcessesMatchOnlyThisProcessesRegistration) {
    // Forked before this process has threads, so the child may start its own.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    const pid_t child = forkedchild::forkRunning([&go] {
        // The child's registration is its own; the parent's stays FALLING.
        GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, record, -1);
        char c = 0;
        if (read(go[0], &c, 1) != 1) return 2;
        return driveInput(kIn, 1) && driveInput(kIn, 0) && driveInput(kIn, 1) ? 0 : 1;
    });
    GPIOAccess::setIrq(kIn, GPIO_IRQ_FALLING, record, -1);
    const char c = 1;
    ASSERT_EQ(1, write(go[1], &c, 1));
    EXPECT_EQ(0, forkedchild::waitFor(child));
    close(go[0]);
    close(go[1]);
    ASSERT_TRUE(waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(std::vector<int>{GPIO_IRQ_FALLING}, seenTypes);
    EXPECT_EQ(GPIO_IRQ_FALLING, GPIOAccess::getIrqType(kIn));
}

// Four processes drive one pin at once: the board serializes them, so the
// edges a listener gets alternate strictly and end at the pin's level.
TEST_F(BoardFile, ConcurrentWritersLeaveOneConsistentEdgeHistory) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
    const uint32_t before = board().edges.count.load();
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        children.push_back(forkedchild::forkRunning([c] {
            GPIOAccess::resetIrq(kIn);  // writers only, as above
            for (int i = 0; i < 500; ++i) driveInput(kIn, (i + c) % 2);
            return 0;
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, forkedchild::waitFor(pid));
    const uint32_t published = board().edges.count.load() - before;
    ASSERT_GT(published, 0u);
    // Waits until the listener has taken every edge the writers published,
    // not for a time: under load it may still be behind after any fixed sleep.
    ASSERT_TRUE(waitFor(static_cast<int>(published) - lostEdges(), std::chrono::seconds(30)))
        << seenCount.load() << " of " << published << " edges seen, " << lostEdges() << " lost";
    ASSERT_TRUE(waitIdle(5000));
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_FALSE(seenTypes.empty());
    EXPECT_EQ(0, lostEdges());
    for (size_t i = 0; i < seenTypes.size(); ++i) {
        ASSERT_EQ(i % 2 == 0 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING, seenTypes[i]) << "edge " << i;
    }
    EXPECT_EQ(seenTypes.back() == GPIO_IRQ_RISING ? 1 : 0, GPIOAccess::get(kIn));
}

// The interrupt thread held in a handler stops this process's listener once
// its queue is full; the log laps it, and every edge is either delivered or
// counted lost.
std::atomic<bool> holding{false};
void holdThenRecord(int pin, GPIO_Irq_Type type) {
    while (holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    record(pin, type);
}

TEST_F(BoardFile, ALappedListenerCountsWhatItLost) {
    holding = true;
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, holdThenRecord, -1);
    constexpr int kEdges = 3 * static_cast<int>(kEdgeSlots);
    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::resetIrq(kIn);  // inherited, and held too
        for (int i = 0; i < kEdges; ++i) driveInput(kIn, (i + 1) % 2);
        return 0;
    }));
    holding = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seenCount.load() + lostEdges() < kEdges && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitIdle(5000));
    EXPECT_GT(lostEdges(), 0);
    EXPECT_EQ(kEdges, seenCount.load() + lostEdges());
}

// A holder killed inside the lock, with a write half done: the next caller
// takes the lock over and the board works.
TEST_F(BoardFile, AProcessKilledHoldingTheLockLeavesTheBoardUsable) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t holder = forkedchild::forkRunning([&ready] {
        BoardLock lock;
        lock.board().pins[kOut].pwmFrequency = 500;  // and never the duty
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 1;
        pause();
        return 0;
    });
    close(ready[1]);  // a child that dies early ends the read
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    kill(holder, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, forkedchild::waitFor(holder));
    close(ready[0]);

    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::set(kOut, 1);
        if (GPIOAccess::getLastResult() != kOk || GPIOAccess::get(kOut) != 1) return 1;
        GPIOAccess::setPWM(kOut, 1000, 50);
        return GPIOAccess::getLastResult() == kOk && GPIOAccess::getPWMFreq(kOut) == 1000 ? 0 : 2;
    }));
    EXPECT_EQ(1, GPIOAccess::get(kOut));
}

// What the forked child sees, without a lock: the parent's interrupt thread
// may hold seenMutex at the fork, and the child's copy stays locked.
// childCount counts handler calls; childTypesSet those whose type is
// written, so that the child reads no type before its handler wrote it.
std::atomic<int> childCount{0};
std::atomic<int> childTypesSet{0};
std::atomic<long> busyEdges{0};
// Allocates nothing: a parent thread inside malloc at the fork would leave
// a sanitizer's allocator locked in the child.
void countBusy(int, GPIO_Irq_Type) { ++busyEdges; }
std::atomic<int> childTypes[2];
void recordInChild(int, GPIO_Irq_Type type) {
    const int n = childCount.fetch_add(1);
    if (n < 2) {
        childTypes[n] = type;
        ++childTypesSet;
    }
}

// Forked while this process drives pins and registers: the child still
// registers, raises and receives interrupts, its own and the parent's edges.
TEST_F(BoardFile, ChildForkedWhileBusyRegistersAndReceives) {
#if defined(__SANITIZE_THREAD__)
    // TSan's own thread table breaks in such a child ("dup thread with used
    // id"); the plain and ASan runs cover this case.
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in this child";
#endif
    constexpr int kPin = 7;
    std::atomic<bool> stop{false};
    busyEdges = 0;  // this case's busy thread's, also when the case repeats
    const uint32_t wakesBefore = board().edges.wakes.load();
    std::thread busy([&stop] {
        while (!stop.load()) {
            GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, countBusy, -1);
            driveInput(kIn, 1);
            driveInput(kIn, 0);
        }
    });
    // Busy for real, every thread of this process started: one still in
    // its start-up at the fork (ASan's thread start frees, and a thread's
    // first free takes an allocator lock) leaves ASan's allocator locked
    // in the child, whose own thread starts then wait on it for good. The
    // busy and interrupt threads have started once edges are delivered;
    // the edge listener, which delivers nothing here (every edge is this
    // process's own), once it has slept: only a sleeper's flag makes a
    // publisher raise the wake counter.
    const auto allStarted = [wakesBefore] {
        return busyEdges.load() >= 100 && board().edges.wakes.load() != wakesBefore;
    };
    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allStarted() && std::chrono::steady_clock::now() < startLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!allStarted()) {
        stop = true;
        busy.join();
        FAIL() << "not started within 30 s: " << busyEdges.load() << " busy edges delivered, wake counter "
               << board().edges.wakes.load() << " (" << wakesBefore << " before)";
    }
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = forkedchild::forkRunning([&ready] {
        GPIOAccess::resetIrq(kIn);  // the busy thread's, copied
        childCount = 0;
        childTypesSet = 0;
        GPIOAccess::setIrq(kPin, GPIO_IRQ_RISING, recordInChild, -1);
        if (GPIOAccess::getLastResult() != kOk || !fireIrq(kPin, GPIO_IRQ_FALLING)) return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 2;
        // Its own report, then the parent's edge; within the parent's wait
        // below, so that a child without them says so (3) and is not
        // taken for one that hung.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (childTypesSet.load() < 2 && std::chrono::steady_clock::now() < limit) usleep(1000);
        if (childTypesSet.load() != 2 || childCount.load() != 2) return 3;
        return childTypes[0] == GPIO_IRQ_FALLING && childTypes[1] == GPIO_IRQ_RISING ? 0 : 4;
    });
    close(ready[1]);  // a child that dies early ends the read
    char c = 0;
    const bool childReady = read(ready[0], &c, 1) == 1;
    EXPECT_TRUE(childReady);
    // Quiet first: the busy thread's flood of edges would lap the child's
    // listener (counted lost, as it should) and could take this one along.
    stop = true;
    busy.join();
    if (childReady) {
        EXPECT_TRUE(driveInput(kPin, 1));
    }
    EXPECT_EQ(0, forkedchild::waitFor(child, std::chrono::seconds(20)));
    close(ready[0]);
}

TEST(BoardFileOpen, RefusesAFileOfAnotherLayout) {
    if (boardFile()[0] == '\0') GTEST_SKIP() << "no board file here: see the library's message";
    const std::string path = chosen + "-foreign";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("not a board", f);
    std::fclose(f);
    std::string error;
    EXPECT_EQ(nullptr, boardfile::map(path, error));
    EXPECT_NE(std::string::npos, error.find("remove it")) << error;
    std::remove(path.c_str());
}


// Another board file beside the one in use, set up by map() itself; the
// mapping stays for the case to corrupt.
struct SpareFile {
    std::string path;
    boardfile::Layout* layout = nullptr;

    explicit SpareFile(const std::string& name) : path(chosen + "-" + name) {
        std::remove(path.c_str());
        std::string error;
        Board* b = boardfile::map(path, error);
        if (b == nullptr) {
            ADD_FAILURE() << error;
            return;
        }
        layout = reinterpret_cast<boardfile::Layout*>(reinterpret_cast<char*>(b) -
                                                      offsetof(boardfile::Layout, board));
        b->pins[kOut].outputLevel = 1;  // a mark that a set-up would wipe
    }
    ~SpareFile() { std::remove(path.c_str()); }
    Board& board() const { return layout->board; }
};

bool boardSkipped() { return boardFile()[0] == '\0'; }
#define SKIP_WITHOUT_BOARD_FILE() \
    if (boardSkipped()) GTEST_SKIP() << "no board file here: see the library's message"

// A file some other build, a corruption or a dying writer left: refused,
// naming the file and what is wrong, and never set up again under the
// processes that may have it mapped.
TEST(BoardFileOpen, RefusesCorruptFilesAndLeavesThemAsTheyAre) {
    SKIP_WITHOUT_BOARD_FILE();
    struct Case {
        const char* name;
        std::function<void(boardfile::Layout&)> corrupt;
        const char* said;
    };
    const Case cases[] = {
        {"magic", [](boardfile::Layout& l) { l.magic = 0x12345678; }, "header starts with 0x12345678"},
        {"magic-zeroed", [](boardfile::Layout& l) { l.magic = 0; }, "header starts with 0x00000000"},
        {"version", [](boardfile::Layout& l) { l.version = 99; }, "is of version 99"},
        {"size-field", [](boardfile::Layout& l) { l.size = 5; }, "(5 bytes)"},
        {"direction", [](boardfile::Layout& l) { l.board.pins[7].direction = 7; }, "pin 7's direction holds 7"},
        {"level", [](boardfile::Layout& l) { l.board.pins[7].inputLevel = -1; }, "pin 7's input level holds -1"},
        {"pwm-running", [](boardfile::Layout& l) { l.board.pins[7].pwmRunning = 2; }, "PWM running flag holds 2"},
        {"pwm-duty", [](boardfile::Layout& l) { l.board.pins[7].pwmDuty = 101; }, "PWM duty holds 101"},
        {"access", [](boardfile::Layout& l) { l.board.accessOk = 2; }, "access flag holds 2"},
        {"forced", [](boardfile::Layout& l) { l.board.forcedOn[3] = 0x100; }, "forced flag of op 3 holds 256"},
        {"last-op", [](boardfile::Layout& l) { l.board.last.op = static_cast<Op>(77); }, "last call's op holds 77"},
        {"edge-pin", [](boardfile::Layout& l) { l.board.edges.slots[3].pin = 99; }, "slot 3 holds pin 99"},
        {"edge-level", [](boardfile::Layout& l) { l.board.edges.slots[3].level = 2; }, "slot 3 holds pin 0 level 2"},
        {"edge-seq", [](boardfile::Layout& l) { l.board.edges.slots[5].seq = 12345; }, "slot 5 holds edge 12345 of 0"},
        {"edge-sleeper", [](boardfile::Layout& l) { l.board.edges.sleeping = 6; }, "sleeper flag holds 6"},
        {"edge-wakes", [](boardfile::Layout& l) { l.board.edges.wakes = 7; }, "wake counter holds 7"},
        {"wire", [](boardfile::Layout& l) { l.board.wiredFrom[4] = 40; }, "pin 4's wire comes from 40"},
        {"wire-to-itself", [](boardfile::Layout& l) { l.board.wiredFrom[4] = 4; }, "pin 4's wire comes from 4"},
        {"faults", [](boardfile::Layout& l) { l.board.faults = 0x80; }, "fault mask holds 128"},
        {"irq-owner", [](boardfile::Layout& l) { l.board.irqOwner[4] = -3; }, "pin 4's interrupt owner holds -3"},
    };
    for (const Case& c : cases) {
        SpareFile f(c.name);
        ASSERT_NE(nullptr, f.layout) << c.name;
        c.corrupt(*f.layout);
        std::string error;
        EXPECT_EQ(nullptr, boardfile::map(f.path, error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(f.path)) << c.name << ": " << error;
        EXPECT_NE(std::string::npos, error.find(c.said)) << c.name << ": " << error;
        EXPECT_NE(std::string::npos, error.find("remove it")) << c.name << ": " << error;
        EXPECT_EQ(1, f.board().pins[kOut].outputLevel) << c.name << ": set up again";
    }
}

// What a set-up leaves, and one that never finished (its header still all
// zeros), are used; the latter is set up again.
TEST(BoardFileOpen, SetsUpAnEmptyFileAndOneWhoseSetUpNeverFinished) {
    SKIP_WITHOUT_BOARD_FILE();
    SpareFile f("unfinished");
    ASSERT_NE(nullptr, f.layout);
    std::string error;
    Board* again = boardfile::map(f.path, error);
    ASSERT_NE(nullptr, again) << error;
    EXPECT_EQ(1, again->pins[kOut].outputLevel) << "a board in use is not set up again";
    f.layout->magic = 0;
    f.layout->version = 0;
    f.layout->size = 0;
    again = boardfile::map(f.path, error);
    ASSERT_NE(nullptr, again) << error;
    EXPECT_EQ(0, again->pins[kOut].outputLevel);
    EXPECT_EQ(boardfile::kMagic, f.layout->magic.load());
}

TEST(BoardFileOpen, RefusesWhatIsNotARegularFileOfThisUserAndTakesWritingAwayFromOthers) {
    SKIP_WITHOUT_BOARD_FILE();
    const std::string dir = chosen + "-dir";
    const std::string link = chosen + "-link";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, symlink(chosen.c_str(), link.c_str()));
    std::string error;
    EXPECT_EQ(nullptr, boardfile::map(dir, error));
    EXPECT_NE(std::string::npos, error.find(dir)) << error;
    EXPECT_EQ(nullptr, boardfile::map(link, error));
    EXPECT_NE(std::string::npos, error.find(link)) << error;
    rmdir(dir.c_str());
    std::remove(link.c_str());

    SpareFile f("everyones");
    ASSERT_NE(nullptr, f.layout);
    ASSERT_EQ(0, chmod(f.path.c_str(), 0666));
    ASSERT_NE(nullptr, boardfile::map(f.path, error)) << error;
    struct stat st;
    ASSERT_EQ(0, stat(f.path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(f.path.c_str(), 65534, 65534));
        EXPECT_EQ(nullptr, boardfile::map(f.path, error));
        EXPECT_NE(std::string::npos, error.find("not a regular file of this user")) << error;
    }
}

// The lock of a board file a holder keeps: held by a process that lives
// on (stopped, or a lock word that names no live thread), or one that can
// no longer be made consistent. Refused at the start, within the limit.
pid_t holdLockUntilKilled(Board& b) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t holder = forkedchild::forkRunning([&b, &ready] {
        if (lock::acquire(&b.mutex) != 0) return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 2;
        pause();
        return 0;
    });
    close(ready[1]);
    char c = 0;
    const bool held = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    return held ? holder : -1;
}

// Taken over from a dead holder and released without being made
// consistent, as a careless process would: no lock can be had any more.
bool makeUnrecoverable(Board& b) {
    const pid_t holder = holdLockUntilKilled(b);
    if (holder < 0) return false;
    kill(holder, SIGKILL);
    forkedchild::waitFor(holder);
    if (pthread_mutex_lock(&b.mutex) != EOWNERDEAD) return false;
    pthread_mutex_unlock(&b.mutex);
    return pthread_mutex_lock(&b.mutex) == ENOTRECOVERABLE;
}

TEST(BoardFileOpen, RefusesALockThatIsNotReleasedOrCannotBeMadeConsistent) {
    SKIP_WITHOUT_BOARD_FILE();
    SpareFile held("held");
    ASSERT_NE(nullptr, held.layout);
    const pid_t holder = holdLockUntilKilled(held.board());
    ASSERT_GT(holder, 0);
    std::string error;
    EXPECT_EQ(nullptr, boardfile::map(held.path, error, 200));
    EXPECT_NE(std::string::npos, error.find(held.path + ": its lock was not released within 200 ms")) << error;
    kill(holder, SIGKILL);
    forkedchild::waitFor(holder);
    EXPECT_NE(nullptr, boardfile::map(held.path, error, 200)) << "taken over from the dead holder: " << error;

    SpareFile broken("unrecoverable");
    ASSERT_NE(nullptr, broken.layout);
    ASSERT_TRUE(makeUnrecoverable(broken.board()));
    EXPECT_EQ(nullptr, boardfile::map(broken.path, error, 200));
    EXPECT_NE(std::string::npos, error.find(broken.path + ": its lock cannot be made consistent")) << error;
}

// The board in use loses its lock: the process says so, naming the file,
// and goes on with a private board; no call runs without a lock.
TEST_F(BoardFile, ALockThatCannotBeHadLaterIsGivenUpForAPrivateBoard) {
    struct Case {
        const char* name;
        std::function<pid_t(Board&)> breakLock;  // a holder to kill at the end, or 0
        const char* said;
    };
    const Case cases[] = {
        {"unrecoverable", [](Board& b) -> pid_t { return makeUnrecoverable(b) ? 0 : -1; },
         ": its lock cannot be made consistent"},
        {"never released", [](Board& b) { return holdLockUntilKilled(b); },
         ": its lock was not released within 5 s"},
    };
    for (const Case& c : cases) {
        // In a child each, whose board the case ends; the holder is another.
        const pid_t holder = c.breakLock(board());
        ASSERT_GE(holder, 0) << c.name;
        const std::string said = chosen + c.said;
        const pid_t child = forkedchild::forkRunning([&said] {
            GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
            if (GPIOAccess::getLastResult() != kOk) return 1;
            if (std::string(boardFileRefusal()).find(said) == std::string::npos) return 2;
            if (boardFile()[0] != '\0' || boardShared()) return 3;
            GPIOAccess::set(kOut, 1);  // on the private board
            return GPIOAccess::get(kOut) == 1 && GPIOAccess::getLastResult() == kOk ? 0 : 4;
        });
        EXPECT_EQ(0, forkedchild::waitFor(child, std::chrono::seconds(30))) << c.name;
        if (holder > 0) {
            kill(holder, SIGKILL);
            forkedchild::waitFor(holder);
        }
        if (std::strcmp(c.name, "unrecoverable") == 0) {
            // Mend the file for the next case: a fresh lock, nobody else uses it.
            ASSERT_TRUE(lock::init(&board().mutex, true));
        }
    }
    EXPECT_STREQ("", boardFileRefusal()) << "this process keeps its board";
}

// A process killed anywhere in the wake of an edge it published: this
// process's listener still gets that edge (woken by what the publisher
// did, or at the end of its bounded sleep) and the next one, which
// another process publishes whole.
std::atomic<long> handlerThread{0};
void recordWithThread(int pin, GPIO_Irq_Type type) {
    handlerThread = syscall(SYS_gettid);
    record(pin, type);
}

TEST_F(BoardFile, AProcessKilledAnywhereInItsWakeStallsNoListener) {
    using namespace killedpublisher;
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, recordWithThread, -1);
    ASSERT_EQ(kOk, GPIOAccess::getLastResult());
    // The first edge names the listener's thread: with nothing queued, its
    // handler runs there.
    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::resetIrq(kIn);
        return driveInput(kIn, 1) ? 0 : 1;
    }));
    ASSERT_TRUE(waitFor(1));
    const long listener = handlerThread;
    const auto asleep = [listener] {
        return board().edges.sleeping.load() != 0 && (threadState(listener) == 'S' || threadState(listener) == '?');
    };
    int level = 1;
    int edges = 1;
    for (const int point : kPoints) {
        SCOPED_TRACE(pointName(point));
        ASSERT_TRUE(within(std::chrono::seconds(10), asleep)) << "the listener does not sleep";
        level = 1 - level;
        EXPECT_EQ(128 + SIGKILL, forkedchild::runInChild([level, point] {
            GPIOAccess::resetIrq(kIn);
            wiring::Pending published;
            {
                BoardLock lock;
                wiring::driveLocked(lock.board(), kIn, level, published);
            }
            if (published.wake == nullptr) return 2;  // nothing published for others
            if (point == kNoWake) raise(SIGKILL);
            int wanted = point;
            edges::wake(*published.wake, killAt, &wanted);
            return 0;  // the point was never reached
        })) << "the publisher was not killed there";
        EXPECT_TRUE(waitFor(++edges)) << "its edge never arrived";
        ASSERT_TRUE(within(std::chrono::seconds(10), asleep)) << "the listener does not sleep";
        level = 1 - level;
        EXPECT_EQ(0, forkedchild::runInChild([level] {
            GPIOAccess::resetIrq(kIn);
            return driveInput(kIn, level) ? 0 : 1;
        }));
        EXPECT_TRUE(waitFor(++edges)) << "the next edge never arrived";
    }
    std::lock_guard<std::mutex> lock(seenMutex);
    for (size_t i = 0; i < seenTypes.size(); ++i) {
        EXPECT_EQ(i % 2 == 0 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING, seenTypes[i]) << "edge " << i;
    }
    EXPECT_EQ(0, lostEdges());
}

// A listener killed in its sleep leaves the flag it set; the next edge
// wakes nobody and clears it, and from then on edges wake no one.
TEST_F(BoardFile, AListenerKilledAsleepCostsNothingOnceGone) {
    std::atomic<uint32_t>& sleeping = board().edges.sleeping;
    const pid_t listener = forkedchild::forkRunning([] {
        GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
        pause();
        return 0;
    });
    ASSERT_GT(listener, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sleeping.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(0u, sleeping.load()) << "the listener never slept";
    kill(listener, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, forkedchild::waitFor(listener));
    EXPECT_NE(0u, sleeping.load());
    ASSERT_TRUE(driveInput(kIn, 1));
    EXPECT_EQ(0u, sleeping.load());
    ASSERT_TRUE(driveInput(kIn, 0));
    EXPECT_EQ(0u, sleeping.load());
}

// Read from a board in use that someone corrupted after it was mapped:
// plain values, so no load of an invalid bool or enum.
TEST_F(BoardFile, ValuesCorruptedInUseAreReadAsValues) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    {
        BoardLock lock;
        Board& b = lock.board();
        b.pins[kOut].pwmRunning = 2;
        b.pins[kIn].direction = 7;
        b.forcedOn[static_cast<int>(Op::GetPWMFreq)] = 2;
    }
    EXPECT_FALSE(GPIOAccess::isPWMRunning(kOut));
    EXPECT_EQ(kOk, GPIOAccess::getLastResult());
    EXPECT_EQ(GPIO_DIR_INPUT, GPIOAccess::getDirection(kIn));
    EXPECT_EQ(0, GPIOAccess::getPWMFreq(kOut)) << "not forced";
    {
        BoardLock lock;
        lock.board().accessOk = 3;
    }
    EXPECT_FALSE(GPIOAccess::isAccessOk());
    EXPECT_EQ(-1, GPIOAccess::get(kIn));
    EXPECT_EQ(kNoAccess, GPIOAccess::getLastResult());
}

int taskCount() {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

// A handler that forks on the listener's thread: the child goes on with
// that thread as its one listener, and a registration made there starts
// no second one, so each edge of another process arrives once.
std::atomic<int> childEdges{0};
void countChildEdge(int, GPIO_Irq_Type) { ++childEdges; }
int childStatus[2];  // the pipe the forked child reports through
pid_t forkedInHandler = 0;
constexpr int kChildPin = 9;

void* checkListenerInChild(void*) {
    GPIOAccess::resetIrq(kIn);  // the forking handler's registration, copied
    GPIOAccess::setIrq(kChildPin, GPIO_IRQ_RISING, countChildEdge, -1);
    char c = GPIOAccess::getLastResult() == kOk ? 'r' : 'x';
    if (write(childStatus[1], &c, 1) != 1) _exit(2);
    for (int i = 0; i < 10000 && childEdges.load() < 3; ++i) usleep(1000);
    // Not a timing check: the pause gives a second listener the chance to
    // deliver its copies.
    usleep(100000);
    waitIdle(5000);
    if (childEdges.load() != 3) _exit(10 + childEdges.load());
    // This thread, the one listener, and an interrupt thread if one started.
    const int expected = 2 + (irqThreadId() != 0 ? 1 : 0);
    _exit(taskCount() == expected ? 0 : 20 + taskCount());
}

void forksOnce(int, GPIO_Irq_Type) {
    if (forkedInHandler != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_t checker;
        if (pthread_create(&checker, nullptr, checkListenerInChild, nullptr) != 0) _exit(3);
        return;  // back into the listener's loop, now the child's
    }
    forkedInHandler = pid;
}

TEST_F(BoardFile, AForkInsideAHandlerOnTheListenerLeavesTheChildOneListener) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in this child";
#endif
    ASSERT_EQ(0, pipe(childStatus));
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, forksOnce, -1);
    // Another process's edge reaches the handler on this one's listener.
    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::resetIrq(kIn);
        return driveInput(kIn, 1) ? 0 : 1;
    }));
    char c = 0;
    ASSERT_EQ(1, read(childStatus[0], &c, 1));
    ASSERT_EQ('r', c);
    GPIOAccess::resetIrq(kIn);
    const pid_t child = forkedInHandler;
    for (int level : {1, 0, 1, 0, 1}) ASSERT_TRUE(driveInput(kChildPin, level));
    EXPECT_EQ(0, forkedchild::waitFor(child, std::chrono::seconds(20)));
    close(childStatus[0]);
    close(childStatus[1]);
}


// A wire on the board file: one process drives the output, another sees
// the input follow and gets its interrupts; faults are the board's too.
TEST_F(BoardFile, AWireCarriesEdgesFromOneProcessToAnother) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
    EXPECT_EQ(0, forkedchild::runInChild([] {
        GPIOAccess::resetIrq(kIn);  // a writer only, as above
        GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
        if (!wire(kOut, kIn)) return 1;
        GPIOAccess::set(kOut, 1);
        GPIOAccess::set(kOut, 0);
        setFaults(kFaultWrongResult);
        return 0;
    }));
    ASSERT_TRUE(waitFor(2));
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_EQ((std::vector<int>{GPIO_IRQ_RISING, GPIO_IRQ_FALLING}), seenTypes);
    }
    EXPECT_EQ(kOut, wiredFrom(kIn));
    EXPECT_EQ(kFaultWrongResult, faults());
    reset();
    EXPECT_EQ(-1, wiredFrom(kIn));
    EXPECT_EQ(0, faults());
}

// Who holds a pin's interrupt is on the board, for a tool of another process
// to say; the registration itself stays in its process, so another
// process's resetIrq or reset leaves the record, and an ended holder holds
// nothing.
TEST_F(BoardFile, NamesTheProcessThatHoldsAPinsInterruptToOthers) {
    EXPECT_EQ(0, irqOwner(kIn));
    EXPECT_EQ(0, irqOwner(-1));
    EXPECT_EQ(0, irqOwner(kPinCount));
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, -1);
    ASSERT_EQ(kOk, GPIOAccess::getLastResult());
    const long self = getpid();
    EXPECT_EQ(self, irqOwner(kIn));
    GPIOAccess::enableIrq(kIn, false);
    EXPECT_EQ(self, irqOwner(kIn)) << "disabled, still registered";
    EXPECT_EQ(0, forkedchild::runInChild([self] {
        if (irqOwner(kIn) != self) return 1;
        GPIOAccess::resetIrq(kIn);  // the child's copy of the registration
        if (irqOwner(kIn) != self) return 2;
        reset();
        return irqOwner(kIn) == self ? 0 : 3;
    }));
    EXPECT_EQ(self, irqOwner(kIn));
    GPIOAccess::resetIrq(kIn);
    EXPECT_EQ(0, irqOwner(kIn));
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, record, -1);
    reset();
    EXPECT_EQ(0, irqOwner(kIn));

    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(gone, waitpid(gone, &status, 0));
    {
        BoardLock lock;
        lock.board().irqOwner[kIn] = gone;  // as a process killed holding it leaves the board
    }
    EXPECT_EQ(0, irqOwner(kIn));
}

}  // namespace
