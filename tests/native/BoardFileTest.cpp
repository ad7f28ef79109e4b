// The board in a board file, shared by processes: forked children stand for
// the other processes (their mapping of the file is the parent's), so each
// case sees one board written and read from two sides.
#include "BoardFile.h"
#include "BoardState.h"
#include "ForkedChild.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        children.push_back(forkedchild::forkRunning([c] {
            GPIOAccess::resetIrq(kIn);  // writers only, as above
            for (int i = 0; i < 500; ++i) driveInput(kIn, (i + c) % 2);
            return 0;
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, forkedchild::waitFor(pid));
    const uint32_t published = board().edgeCount.load();
    ASSERT_GT(published, 0u);
    ASSERT_TRUE(waitIdle(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
        BoardLock lock(board());
        board().pins[kOut].pwmFrequency = 500;  // and never the duty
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
std::atomic<int> childCount{0};
std::atomic<long> busyEdges{0};
// Allocates nothing: a parent thread inside malloc at the fork would leave
// a sanitizer's allocator locked in the child.
void countBusy(int, GPIO_Irq_Type) { ++busyEdges; }
std::atomic<int> childTypes[2];
void recordInChild(int, GPIO_Irq_Type type) {
    const int n = childCount.fetch_add(1);
    if (n < 2) childTypes[n] = type;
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
    std::thread busy([&stop] {
        while (!stop.load()) {
            GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, countBusy, -1);
            driveInput(kIn, 1);
            driveInput(kIn, 0);
        }
    });
    // Busy for real, every thread of this process started: one still in
    // its start-up allocation at the fork leaves ASan's allocator locked in
    // the child.
    while (busyEdges.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = forkedchild::forkRunning([&ready] {
        GPIOAccess::resetIrq(kIn);  // the busy thread's, copied
        childCount = 0;
        GPIOAccess::setIrq(kPin, GPIO_IRQ_RISING, recordInChild, -1);
        if (GPIOAccess::getLastResult() != kOk || !fireIrq(kPin, GPIO_IRQ_FALLING)) return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 2;
        // Its own report, then the parent's edge.
        for (int i = 0; i < 10000 && childCount.load() < 2; ++i) usleep(1000);
        if (childCount.load() != 2) return 3;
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
    EXPECT_EQ(0, forkedchild::waitFor(child));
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

}  // namespace
