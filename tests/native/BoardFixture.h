// Shared by the simulated board's suites. Suite names start with "simboard"
// so that `ctest -R simboard` selects them.
#ifndef PINLARKSIM_TEST_FIXTURE_H
#define PINLARKSIM_TEST_FIXTURE_H

#include "SimulatedBoard.h"

#include <gtest/gtest.h>

inline constexpr int kIn = 5;   // stays an input
inline constexpr int kOut = 6;  // made an output by the tests that need one

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override { pinlarksim::reset(); }
    void TearDown() override { pinlarksim::reset(); }
};

inline int lastResult() { return GPIOAccess::getLastResult(); }

#endif
