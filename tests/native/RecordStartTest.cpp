// The child's start kept beside a record's text: in its modification time
// (seconds before 1970, which no clock gives a file) or in an attribute
// bound to that time; and read back from nothing else.
#include "RecordStart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pinlark::testsupport {
namespace {

// Takes any nanoseconds unchecked, so a case can hold values outside 0 to 999999999, such as -1 or
// 1000000000.
struct timespec at(std::int64_t seconds, long nanoseconds) {
    struct timespec t = {};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = nanoseconds;
    return t;
}

TEST(StartStamp, EveryStartRoundTripsAndNoFileSystemStampIsOne) {
    // The values sit on both sides of 1000000000, where the count carries into another second:
    // 999999999 still fits second -1, 1000000000 needs -2, and 999999999999 is the last one, in
    // second -1000.
    for (const std::uint64_t ticks : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{123456},
                                      std::uint64_t{999999999}, std::uint64_t{1000000000},
                                      std::uint64_t{1000000001}, std::uint64_t{999999999999}}) {
        SCOPED_TRACE(ticks);
        const std::optional<struct timespec> stamp = startStamp(ticks);
        // Stops the test here on an empty result, since the next lines dereference it.
        ASSERT_TRUE(stamp.has_value());
        EXPECT_LT(stamp->tv_sec, 0) << "a time a clock could give";
        EXPECT_EQ(stampedStart(*stamp), ticks);
    }
    // The second is -1 less the whole billions of ticks, and the rest are the nanoseconds, so even
    // 0 ticks lands before the epoch.
    EXPECT_EQ(startStamp(123456)->tv_sec, -1);
    EXPECT_EQ(startStamp(123456)->tv_nsec, 123456);
    EXPECT_EQ(startStamp(1000000000)->tv_sec, -2);
    // 10^12 ticks would need second -1001, which stampedStart refuses below.
    EXPECT_FALSE(startStamp(1000000000000).has_value()) << "past what the seconds carry";

    struct Case {
        const char* what;
        struct timespec mtime;
    };
    const Case others[] = {
        {"the epoch", at(0, 0)},
        {"a board's clock before it is set", at(42, 5000)},
        {"a stamp of today", at(1767225600, 123456789)},
        {"whole seconds, as FAT keeps", at(1767225600, 0)},
        {"before the seconds that carry starts", at(-1001, 5)},
        {"nanoseconds out of range", at(-1, 1000000000)},
        {"negative nanoseconds", at(-1, -1)},
    };
    for (const Case& c : others) EXPECT_FALSE(stampedStart(c.mtime).has_value()) << c.what;
}

TEST(StartAttribute, HoldsTheStartOnlyWithTheTimeItWasSetWith) {
    const struct timespec mtime = at(1767225600, 5);
    EXPECT_EQ(startAttributeValue(4321, mtime), "4321 1767225600 5");
    EXPECT_EQ(attributeStart("4321 1767225600 5", mtime), std::uint64_t{4321});
    // The largest 64-bit start is still read, and the seconds may carry a minus sign, as a time
    // before 1970 needs.
    EXPECT_EQ(attributeStart("18446744073709551615 -5 0", at(-5, 0)), UINT64_MAX);
    struct Case {
        const char* what;
        std::string value;
    };
    // All are read against the same mtime, so the first two are well formed and fail only on the
    // time. 18446744073709551616 is one more than the largest start accepted above.
    const Case refused[] = {
        {"rewritten since: another time", "4321 1767225600 6"},
        {"another second", "4321 1767225601 5"},
        {"no time", "4321"},
        {"empty", ""},
        {"a leading zero", "04321 1767225600 5"},
        {"a second blank", "4321  1767225600 5"},
        {"a line feed after", "4321 1767225600 5\n"},
        {"past 64 bits", "18446744073709551616 1767225600 5"},
        {"not a number", "x 1767225600 5"},
        {"a sign", "+4321 1767225600 5"},
    };
    for (const Case& c : refused) EXPECT_FALSE(attributeStart(c.value, mtime).has_value()) << c.what;
}

}  // namespace
}  // namespace pinlark::testsupport
