// The suites' main: what CTest would set up, each binary does itself, so
// that running one by hand gives what CTest gives.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A simulated board of this process alone, whatever board file the
// machine has (a shared one starts a listener thread in every process that
// uses it). Set before any other static initializer runs, so that a suite
// that wants a board file can name its own in one of them (BoardFileTest).
__attribute__((constructor(101))) void boardOfItsOwn() {
    setenv("PINLARKSIM_BOARD", "private", 1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
