// Wires between pins and the faults a board check must catch, on a
// private board.
#include "BoardFixture.h"

#include "ForkedChild.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pinlarksim;

long tid() { return static_cast<long>(syscall(SYS_gettid)); }

std::mutex seenMutex;
std::vector<int> seenTypes;
std::atomic<long> handlerTid{0};

void record(int, GPIO_Irq_Type type) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seenTypes.push_back(type);
    handlerTid = tid();
}

std::vector<int> seen() {
    std::lock_guard<std::mutex> lock(seenMutex);
    return seenTypes;
}

class WiringFixture : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        std::lock_guard<std::mutex> lock(seenMutex);
        seenTypes.clear();
        handlerTid = 0;
    }
    static void settle() { ASSERT_TRUE(waitIdle(5000)); }
};

using simboardWiring = WiringFixture;

TEST_F(simboardWiring, AnInputFollowsTheOutputItIsWiredFromWithItsEdges) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::set(kOut, 1);
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
    ASSERT_TRUE(wire(kOut, kIn));
    EXPECT_EQ(kOut, wiredFrom(kIn));
    EXPECT_EQ(1, GPIOAccess::get(kIn)) << "at once";
    GPIOAccess::set(kOut, 0);
    GPIOAccess::set(kOut, 0);  // no change, no edge
    GPIOAccess::set(kOut, 1);
    settle();
    EXPECT_EQ(1, GPIOAccess::get(kIn));
    EXPECT_EQ((std::vector<int>{GPIO_IRQ_RISING, GPIO_IRQ_FALLING, GPIO_IRQ_RISING}), seen());
    EXPECT_NE(tid(), handlerTid.load()) << "on the board's thread";

    ASSERT_TRUE(unwire(kOut, kIn));
    EXPECT_EQ(-1, wiredFrom(kIn));
    GPIOAccess::set(kOut, 0);
    settle();
    EXPECT_EQ(1, GPIOAccess::get(kIn)) << "no longer follows";
    EXPECT_EQ(3u, seen().size());
}

TEST_F(simboardWiring, AnOutputDrivesItsWiresOnlyWhileItIsOne) {
    constexpr int kIn2 = 9;
    ASSERT_TRUE(wire(kOut, kIn));
    ASSERT_TRUE(wire(kOut, kIn2));  // one output, two inputs
    GPIOAccess::setIrq(kIn2, GPIO_IRQ_RISING, record, 0);
    driveInput(kOut, 1);  // an input still: its wires carry nothing
    EXPECT_EQ(0, GPIOAccess::get(kIn));
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::set(kOut, 1);
    EXPECT_EQ(1, GPIOAccess::get(kIn));
    EXPECT_EQ(1, GPIOAccess::get(kIn2));
    GPIOAccess::setDirection(kOut, GPIO_DIR_INPUT);
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);  // its latch, 1 all along
    settle();
    EXPECT_EQ(std::vector<int>{GPIO_IRQ_RISING}, seen());

    driveInput(kIn, 0);  // driven from outside, until the output changes again
    EXPECT_EQ(0, GPIOAccess::get(kIn));
    reset();
    EXPECT_EQ(-1, wiredFrom(kIn));
    EXPECT_EQ(-1, wiredFrom(kIn2));
}

TEST_F(simboardWiring, WiresBetweenPinsThatCannotBeWiredAreRefused) {
    const int refused[][2] = {{kOut, kOut}, {-1, kIn}, {kOut, kPinCount}, {15, kIn}, {kOut, 0}};
    for (const auto& w : refused) {
        EXPECT_FALSE(wire(w[0], w[1])) << w[0] << " -> " << w[1];
    }
    EXPECT_FALSE(unwire(kOut, kIn));
    EXPECT_EQ(-1, wiredFrom(-1));
    EXPECT_EQ(-1, wiredFrom(kIn));
}

using simboardFaults = WiringFixture;

// Each fault as a board check meets it; none leaks into the next case.
TEST_F(simboardFaults, EachInjectedFaultShowsAsItsOwnWrongBehaviour) {
    struct Case {
        const char* name;
        int faults;
        bool delivered;      // a fired interrupt reaches the handler
        bool onCaller;       // ... on the thread that fired it
        int resultOfBadPin;  // getLastResult() after get(-1)
        int resultOfGood;    // ... after get(kIn)
        bool swapped;        // rising reported as falling, falling as rising
    };
    const Case cases[] = {
        {"none", 0, true, false, kBadPin, kOk, false},
        {"drop-irqs", kFaultDropIrqs, false, false, kBadPin, kOk, false},
        {"wrong-result", kFaultWrongResult, true, false, kOk, kBadArgument, false},
        {"handler-on-caller", kFaultHandlerOnCaller, true, true, kBadPin, kOk, false},
        {"wrong-types", kFaultWrongTypes, true, false, kBadPin, kOk, true},
    };
    for (const Case& c : cases) {
        reset();
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            seenTypes.clear();
        }
        setFaults(c.faults | ~kAllFaults);  // unknown bits are ignored
        EXPECT_EQ(c.faults, faults()) << c.name;
        GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
        EXPECT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING)) << c.name;
        EXPECT_TRUE(driveInput(kIn, 1)) << c.name;
        settle();
        EXPECT_EQ(c.delivered ? 2u : 0u, seen().size()) << c.name;
        if (c.delivered) {
            EXPECT_EQ(c.onCaller, handlerTid.load() == tid()) << c.name;
            // One fired rising, then the driven 0 -> 1: rising both times.
            const int rising = c.swapped ? GPIO_IRQ_FALLING : GPIO_IRQ_RISING;
            EXPECT_EQ((std::vector<int>{rising, rising}), seen()) << c.name;
        }
        GPIOAccess::get(-1);
        EXPECT_EQ(c.resultOfBadPin, GPIOAccess::getLastResult()) << c.name;
        GPIOAccess::get(kIn);
        EXPECT_EQ(c.resultOfGood, GPIOAccess::getLastResult()) << c.name;
    }
    reset();
    EXPECT_EQ(0, faults());
}

// The count a check that only counts would see stays right; the sequence does not.
TEST_F(simboardFaults, DropAndDuplicateKeepsTheCountAndBreaksTheSequence) {
    for (bool faulty : {false, true}) {
        reset();
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            seenTypes.clear();
        }
        setFaults(faulty ? kFaultDropAndDuplicate : 0);
        GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
        std::vector<int> fired;
        for (int i = 0; i < 55; i++) {
            fired.push_back(i % 2 == 0 ? GPIO_IRQ_RISING : GPIO_IRQ_FALLING);
            EXPECT_TRUE(fireIrq(kIn, static_cast<GPIO_Irq_Type>(fired.back())));
        }
        settle();
        std::vector<int> got = seen();
        EXPECT_EQ(fired.size(), got.size()) << faulty;
        if (!faulty) {
            EXPECT_EQ(fired, got);
            continue;
        }
        // The 40th and 50th (falling) twice, the 41st and 51st (rising) lost.
        std::vector<int> expected;
        for (int i = 0; i < 55; i++) {
            if (i == 40 || i == 50) continue;
            expected.push_back(fired[i]);
            if (i == 39 || i == 49) expected.push_back(fired[i]);
        }
        EXPECT_EQ(expected, got);
    }
    reset();
}

std::atomic<int> childCount{0};
void countInChild(int, GPIO_Irq_Type) { ++childCount; }

// Whether this process's thread `id` is asleep in the kernel ("S" in its
// stat) within 10 s. The board's idle thread sleeps nowhere but in its
// condition variable's futex wait; on its way there, uClibc-ng's wait
// holds the condition variable's own lock (not the mutex) for a stretch
// after it has released the mutex.
bool asleep(long id) {
    const std::string stat = "/proc/self/task/" + std::to_string(id) + "/stat";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const size_t name = line.rfind(')');  // the name may hold spaces and parentheses
        if (name != std::string::npos && line.compare(name, 3, ") S") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// A child forked while the board's thread runs: delivers its own
// interrupts on a sound board, not on one made not fork-safe. Forked once
// that thread is asleep: forked in the stretch before, the child of a
// board without fork handlers finds that lock held for good and hangs at
// its first interrupt instead of staying silent.
TEST_F(simboardFaults, ABoardMadeNotForkSafeLeavesItsChildWithoutInterrupts) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a thread started in a forked child";
#endif
    if (!forkedchild::threadsStartInForkedChild()) {
        GTEST_SKIP() << "no thread can be started in a forked child here (qemu-user aborts in it)";
    }
    for (const bool forkSafe : {true, false}) {
        reset();
        setFaults(forkSafe ? 0 : kFaultNotForkSafe);
        GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, record, 0);
        ASSERT_TRUE(fireIrq(kIn, GPIO_IRQ_RISING));
        settle();
        ASSERT_NE(0, irqThreadId());
        ASSERT_TRUE(asleep(irqThreadId())) << "the board's thread never went to sleep";
        const int status = forkedchild::runInChild([] {
            GPIOAccess::setIrq(9, GPIO_IRQ_RISING, countInChild, 0);
            if (!fireIrq(9, GPIO_IRQ_RISING)) return 2;
            return waitIdle(1000) && childCount.load() == 1 ? 0 : 1;
        });
        EXPECT_EQ(forkSafe ? 0 : 1, status) << (forkSafe ? "fork-safe" : "not fork-safe");
    }
}

// The classic fork-unsafe reset: the child's handler takes a lock the
// forking thread held, and the child never comes out of fork().
TEST_F(simboardFaults, ABoardWhoseChildHandlerBlocksLeavesItsChildInsideFork) {
    for (const bool blocks : {false, true}) {
        reset();
        setFaults(blocks ? kFaultChildHandlerBlocks : 0);
        const pid_t pid = forkedchild::forkRunning([] { return 0; });
        ASSERT_GT(pid, 0);
        // The parent came back from fork() either way; the child only on a sound board.
        const auto limit = std::chrono::milliseconds(blocks ? 500 : 10000);
        EXPECT_EQ(blocks ? forkedchild::kHung : 0, forkedchild::waitFor(pid, limit)) << (blocks ? "blocks" : "sound");
    }
    reset();
}

}  // namespace
