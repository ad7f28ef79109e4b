/*
 * Checks, table by table, the functions that judge, repair and shorten the byte strings a JVM
 * takes as modified UTF-8. Validation and repair share one table, so a row states both the verdict
 * and the repaired bytes, and the repaired bytes are validated again. Cutting limits a string's
 * own bytes without changing them, while sanitizing limits the bytes it produces, which can
 * outnumber those it read. Both must stop before a character that does not fit whole, a surrogate
 * pair counting as one character of six bytes.
 */
#include <string>

#include <gtest/gtest.h>

#include "ModifiedUtf8.h"

namespace pinlark::testsupport {
namespace {

// U+FFFD takes three bytes, so one bad input byte can triple in size; the caps further down count
// on that.
const std::string kFffd = "\xEF\xBF\xBD";
// 0x1F600 - 0x10000 = 0xF600: its upper ten bits, 0x3D, give D83D (ED A0 BD), its lower ten,
// 0x200, give DE00 (ED B8 80).
const std::string kGrinning = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as a pair

// The length is passed because construction from a plain char pointer ends at the first 00: "a\0b"
// would arrive as just "a".
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

struct Case {
    const char* what;
    std::string in;
    bool valid;
    // Equal to the input in the valid rows: sanitizing must leave well-formed text untouched.
    std::string sanitized;
};

TEST(ModifiedUtf8, ValidateAndSanitize) {
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ASCII", "hello", true, "hello"},
        {"2-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"3-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
        {"lowest 3-byte", "\xE0\xA0\x80", true, "\xE0\xA0\x80"},
        {"U+FFFF", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
        {"NUL as C0 80", "a\xC0\x80" "b", true, "a\xC0\x80" "b"},
        {"surrogate pair", kGrinning, true, kGrinning},
        {"lone high surrogate", "\xED\xA0\xBD" "a", true, "\xED\xA0\xBD" "a"},
        {"lone low surrogate", "\xED\xB8\x80", true, "\xED\xB8\x80"},
        // Standard UTF-8 forms that Java spells differently.
        {"raw 00", bytes("a\0b", 3), false, "a\xC0\x80" "b"},
        {"4-byte", "\xF0\x9F\x98\x80", false, kGrinning},
        {"lowest 4-byte", "\xF0\x90\x80\x80", false, "\xED\xA0\x80\xED\xB0\x80"},
        {"highest 4-byte", "\xF4\x8F\xBF\xBF", false, "\xED\xAF\xBF\xED\xBF\xBF"},
        // Each maximal ill-formed piece becomes one U+FFFD.
        {"lone continuation", "a\x80" "b", false, "a" + kFffd + "b"},
        {"two continuations", "\x80\xBF", false, kFffd + kFffd},
        {"truncated 2-byte at end", "a\xC3", false, "a" + kFffd},
        {"truncated 3-byte at end", "\xE2\x82", false, kFffd},
        {"truncated 3-byte before ASCII", "\xE2\x82" "A", false, kFffd + "A"},
        {"truncated 4-byte", "\xF0\x9F\x98" "A", false, kFffd + "A"},
        {"lead then lead", "\xC3\xC3\xA9", false, kFffd + "\xC3\xA9"},
        {"C0 not before 80", "\xC0" "A", false, kFffd + "A"},
        {"overlong 2-byte C0", "\xC0\xAF", false, kFffd + kFffd},
        {"overlong 2-byte C1", "\xC1\xBF", false, kFffd + kFffd},
        {"overlong 3-byte", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
        {"invalid leads", "\xF5\xF8\xFE\xFF", false, kFffd + kFffd + kFffd + kFffd},
        {"5-byte form", "\xF8\x88\x80\x80\x80", false,
         kFffd + kFffd + kFffd + kFffd + kFffd},
        {"replacement itself", kFffd, true, kFffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidModifiedUtf8(c.in), c.valid);
        // The longest expected result is 15 bytes, so a cap of 1000 keeps cutting out of this
        // table.
        const std::string out = sanitizeModifiedUtf8(c.in, 1000);
        EXPECT_EQ(out, c.sanitized);
        EXPECT_TRUE(isValidModifiedUtf8(out));
    }
}

TEST(ModifiedUtf8, CutKeepsCharactersWhole) {
    struct CutCase {
        std::string in;
        std::size_t limit;
        // Bytes kept, which may fall short of the limit: a pair cut at 5 keeps 0, not the 3 of its
        // high surrogate.
        std::size_t length;
    };
    const CutCase cases[] = {
        {"hello", 3, 3},
        {"hello", 5, 5},
        {"hello", 99, 5},
        {"hello", 0, 0},
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"a\xE2\x82\xAC", 2, 1},
        {"a\xE2\x82\xAC", 3, 1},
        {"a\xE2\x82\xAC" "b", 4, 4},
        {"\xC0\x80", 1, 0},
        {kGrinning, 5, 0},
        {kGrinning, 3, 0},
        {"x" + kGrinning + "y", 6, 1},
        {"x" + kGrinning + "y", 7, 7},
        // A lone surrogate is a character of its own.
        {"\xED\xA0\xBD" "ab", 4, 4},
        {"\xED\xA0\xBD\xED\xA0\xBD", 5, 3},
        // Ill-formed bytes count one each; a 4-byte form stays whole.
        {"\xFF\xFF\xFF", 2, 2},
        {"\x80\x80\x80", 1, 1},
        {"\xF0\x9F\x98\x80", 3, 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.size() << " bytes, limit " << c.limit);
        EXPECT_EQ(modifiedUtf8CutLength(c.in, c.limit), c.length);
        // The cut string must be the exact prefix of that length, ill-formed bytes included;
        // nothing is repaired here.
        EXPECT_EQ(cutModifiedUtf8(c.in, c.limit), c.in.substr(0, c.length));
    }
}

TEST(ModifiedUtf8, SanitizeStaysWithinTheCap) {
    struct CapCase {
        std::string in;
        // Counts output bytes: "ab" plus a 4-byte form is 6 bytes in but 2 + 6 = 8 out, so a cap
        // of 7 leaves "ab".
        std::size_t cap;
        std::string out;
    };
    const CapCase cases[] = {
        {"hello", 0, ""},
        {"hello", 4, "hell"},
        {"\xFF\xFF", 5, kFffd},
        {"\xFF\xFF", 6, kFffd + kFffd},
        {"ab\xF0\x9F\x98\x80", 7, "ab"},
        {"ab\xF0\x9F\x98\x80", 8, "ab" + kGrinning},
        {bytes("ab\0", 3), 3, "ab"},
        {bytes("ab\0", 3), 4, "ab\xC0\x80"},
        {"ab" + kGrinning, 7, "ab"},
        // The cap falls right after the high surrogate: it must not stay alone.
        {"ab" + kGrinning, 5, "ab"},
        {"ab\xF0\x9F\x98\x80", 5, "ab"},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.size() << " bytes, cap " << c.cap);
        EXPECT_EQ(sanitizeModifiedUtf8(c.in, c.cap), c.out);
    }
    // Far more input than the cap: the result still stops at the cap.
    const std::string noise(100000, '\xFF');
    const std::string out = sanitizeModifiedUtf8(noise, 127);
    // 42 replacements of three bytes make 126; a 43rd would need 129, over the cap of 127.
    EXPECT_EQ(out.size(), 126u);
    EXPECT_TRUE(isValidModifiedUtf8(out));
}

}  // namespace
}  // namespace pinlark::testsupport
