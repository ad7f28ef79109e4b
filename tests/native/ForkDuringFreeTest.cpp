// A child forked while another thread is inside the allocator with its
// lock held, through the test support's own fork: its first allocation
// must return. A C library whose fork() does not hold the allocator's lock
// (uClibc-ng 1.0.35's NPTL fork, before our patch) copies the lock held by
// a thread the child does not have, and the child waits on it for good.
#include "ProcessRecord.h"

#include "AllocatorPark.h"
#include "ForkedChild.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pinlark::testsupport {
namespace {

namespace fs = std::filesystem;
using allocatorpark::ThreadParkedInFree;

TEST(ForkDuringFree, ChildOfForkAndRecordAllocates) {
    char name[] = "/tmp/pinlark-fdf-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path dir = name;
    const std::string pattern = (dir / "rec%d").string();
    int report[2];
    ASSERT_EQ(pipe(report), 0);

    pid_t child = -1;
    bool parked = false;
    {
        ThreadParkedInFree park;
        if (!park.ready()) {
            close(report[0]);
            close(report[1]);
            fs::remove_all(dir);
            GTEST_SKIP() << "this allocator (a sanitizer's?) puts no chunk right after another";
        }
        park.reportChildTo(report[1]);
        child = forkAndRecord(pattern.c_str(), 1, "allocates");
        if (child == 0) {
            // Its first allocations, as any child of a JVM makes at once
            // (forkAndRecord's own record name was freed already).
            void* volatile p = std::malloc(64);
            std::free(p);
            std::string text(100, 'x');
            _exit(text.size() == 100 ? 0 : 1);
        }
        parked = park.wasParked();
    }  // the parked thread is done with free() here
    close(report[1]);
    ASSERT_GT(child, 0);
    const int status = forkedchild::waitFor(child, std::chrono::seconds(10));
    char byte = 0;
    if (read(report[0], &byte, 1) != 1) byte = 0;
    close(report[0]);
    stopRecordedFork(pattern.c_str(), 1);
    fs::remove_all(dir);

    ASSERT_TRUE(parked) << "the other thread never faulted inside free(): no park, nothing shown";
    EXPECT_EQ(status, 0) << (status == forkedchild::kHung ? "the child's allocations did not return in 10 s"
                                                           : "the child failed");
    EXPECT_EQ(byte, ThreadParkedInFree::kClear)
        << "'c': the fork went on while another thread was inside free() with the allocator's lock, "
           "so the child has that lock held by no thread of its own; 0: the child reported nothing";
}

}  // namespace
}  // namespace pinlark::testsupport
