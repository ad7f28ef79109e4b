#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "RecordName.h"

namespace pinlark::testsupport {
namespace {

struct NamedCase {
    const char* pattern;
    int id;
    const char* name;
};

TEST(RecordPattern, AcceptedPatternsFormatTheId) {
    const NamedCase cases[] = {
        {"/tmp/r-%d", 7, "/tmp/r-7"},
        {"/tmp/child-%d.rec", -12, "/tmp/child--12.rec"},
        {"%05d.rec", 42, "00042.rec"},
        {"%%d-%d", 3, "%d-3"},
        {"a%%%%b", 3, "a%%b"},
        {"no-conversion", 9, "no-conversion"},
        {"", 9, ""},
        {"%-8.3d|", 5, "005     |"},
        {"%i", INT_MIN, "-2147483648"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"%0-+ 4d|", 5, "+5  |"},
        {"%.0d", 0, ""},
        {"%.d", 0, ""},
        // Unsigned conversions print the id as the unsigned int they take.
        {"%u", -1, "4294967295"},
        {"%x", -1, "ffffffff"},
        {"%#X", 255, "0XFF"},
        {"%#o", 8, "010"},
        {"%08.4x", 0xab, "    00ab"},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_TRUE(isSafeRecordPattern(c.pattern));
        EXPECT_EQ(recordName(c.pattern, c.id), std::optional<std::string>(c.name));
    }
}

TEST(RecordPattern, WidthAndPrecisionStopAt255) {
    EXPECT_TRUE(isSafeRecordPattern("%255d"));
    EXPECT_TRUE(isSafeRecordPattern("%.255d"));
    EXPECT_TRUE(isSafeRecordPattern("%255.255d"));
    EXPECT_TRUE(isSafeRecordPattern("%.000255d"));
    EXPECT_FALSE(isSafeRecordPattern("%256d"));
    EXPECT_FALSE(isSafeRecordPattern("%.256d"));
    EXPECT_FALSE(isSafeRecordPattern("%1000d"));
    // Digits that would overflow an int while being read.
    EXPECT_FALSE(isSafeRecordPattern("%99999999999999999999d"));
    EXPECT_FALSE(isSafeRecordPattern("%.4294967297d"));
}

TEST(RecordPattern, RefusedPatternsAreNeverFormatted) {
    const char* const refused[] = {
        // Conversions that read other argument types or write memory.
        "%s", "%n", "%c", "%f", "%e", "%g", "%a", "%p", "%C", "%S", "%m",
        "/tmp/%s-%d",
        // Arguments taken from elsewhere.
        "%*d", "%.*d", "%1$d", "%2$d",
        // Length modifiers.
        "%hd", "%hhd", "%ld", "%lld", "%jd", "%zd", "%td", "%Ld", "%qd",
        "%lu", "%lx", "%lc", "%ls",
        // Flags outside the set, and '#' where it is undefined.
        "%'d", "%Id", "%#d", "%#i", "%#u",
        // More than one conversion, also across a literal percent.
        "%d%d", "%d%i", "%x-%%-%d",
        // A '%' that starts no complete conversion.
        "abc%", "%", "%d%", "%-", "%05", "%.5", "%-%", "%5%",
    };
    for (const char* pattern : refused) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(isSafeRecordPattern(pattern));
        EXPECT_EQ(recordName(pattern, 1), std::nullopt);
    }
    EXPECT_FALSE(isSafeRecordPattern(nullptr));
    EXPECT_EQ(recordName(nullptr, 1), std::nullopt);
}

TEST(RecordName, CutTo254Characters) {
    const std::string a250(250, 'a');
    const std::string a252(252, 'a');
    const std::string a300(300, 'a');
    EXPECT_EQ(recordName(a300.c_str(), 1), std::string(254, 'a'));
    EXPECT_EQ(recordName((a252 + "%d").c_str(), 42), a252 + "42");
    EXPECT_EQ(recordName((a250 + "%d").c_str(), 12345), a250 + "1234");
    // A literal percent counts as one character of the name.
    EXPECT_EQ(recordName((a252 + "%%%d").c_str(), 5), a252 + "%5");
    // The widest field allowed is 255 and still gets cut.
    EXPECT_EQ(recordName("%255d", 7), std::string(254, ' '));
    EXPECT_EQ(recordName("%-255d", 7), "7" + std::string(253, ' '));
}

}  // namespace
}  // namespace pinlark::testsupport
