/*
 * Checks the text format of a fork's record: a pid line, an info line and, optionally, the child's
 * start after a 00 byte. Most tests walk a table of cases, calling one function per case and
 * naming the case in the failure trace. The writing side, recordBytes, is pinned byte for byte,
 * and its output is then fed to the reading side, which takes lines through RecordLineReader and
 * turns the first into a pid with parseRecordNumber. Hand-made bytes cover what the writer would
 * not produce, such as over-long lines and numbers past int.
 */
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModifiedUtf8.h"
#include "RecordFile.h"

namespace pinlark::testsupport {
namespace {

const std::string kEuro = "\xE2\x82\xAC";                // U+20AC, 3 bytes
// Six bytes, three per surrogate. A cut between the halves would still fall on a three-byte
// boundary, so the length tests use this to show that a pair is kept or dropped whole.
const std::string kGrinning = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as a pair

TEST(RecordBytes, PidLineThenInfoLine) {
    struct Case {
        int pid;
        std::string info;
        std::string bytes;
    };
    // The pair C0 80 is how modified UTF-8 spells U+0000. It holds no real 00 byte, so it passes
    // through unchanged.
    const Case cases[] = {
        {1234, "hello", "1234\nhello\n"},
        {-1, "fork failed", "-1\nfork failed\n"},
        {0, "", "0\n\n"},
        {INT_MIN, "x", "-2147483648\nx\n"},
        // Written as received: a line feed inside makes a third line.
        {7, "two\nlines", "7\ntwo\nlines\n"},
        {8, "caf\xC3\xA9 \xC0\x80", "8\ncaf\xC3\xA9 \xC0\x80\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(recordBytes(c.pid, c.info), c.bytes);
    }
}

// A child's start follows a 00 byte, which no info text (a C string) can
// hold: whatever the text, it reads back as it was written, and no text,
// nor a record of the two lines alone, reads as a start.
TEST(RecordBytes, TheChildsStartFollowsTheTwoLinesAndIsNeverTheCallersText) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::uint64_t> start;
    };
    // Literals with a 00 inside need an explicit length, or std::string would stop at that byte.
    // In the case where the info looks like a start, copying its 00 through would end the record
    // in a line feed, 00, "start 5" and a line feed, the very form the reader accepts, so
    // recordBytes must not let it pass.
    const Case cases[] = {
        {"written", recordBytes(1234, "hello", 98765), 98765},
        {"written, the info ending in what looks like one", recordBytes(7, "x\nstart 5", 6), 6},
        {"written, no start", recordBytes(1234, "hello"), std::nullopt},
        {"the info looks like one", recordBytes(7, std::string("x\n\0start 5", 10)), std::nullopt},
        {"two lines whose second looks like one", "7\nstart 5\n", std::nullopt},
        {"the largest", "7\ni\n" + std::string("\0start 18446744073709551615\n", 28), UINT64_MAX},
        {"past 64 bits", "7\ni\n" + std::string("\0start 18446744073709551616\n", 28), std::nullopt},
        {"no digits", "7\ni\n" + std::string("\0start \n", 8), std::nullopt},
        {"no final line feed", "7\ni\n" + std::string("\0start 5", 8), std::nullopt},
        {"something after", "7\ni\n" + std::string("\0start 5\nx\n", 11), std::nullopt},
        {"not at the start of a line", "7\ni" + std::string("\0start 5\n", 9), std::nullopt},
        {"only the start", std::string("\0start 5\n", 9), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recordedChildStart(c.bytes), c.start);
    }
    // 24 is 11 bytes for the two lines plus 13 for the 00, "start ", five digits and the line
    // feed.
    EXPECT_EQ(recordBytes(1234, "hello", 98765), std::string("1234\nhello\n\0start 98765\n", 24));
    // Read as two lines, a record with a start is the record without it.
    for (const char* info : {"hello", "two\nlines", ""}) {
        std::istringstream with(recordBytes(42, info, 5)), without(recordBytes(42, info));
        EXPECT_EQ(forkInfoFromRecord(with), forkInfoFromRecord(without)) << info;
    }
}

TEST(RecordBytes, LongInfoIsCutAtACharacterBoundary) {
    struct Case {
        std::string info;
        std::string kept;
    };
    // The info may take 98 bytes. 95 letters and the euro sign make exactly 98 and stay; 96 and
    // the sign make 99, so the whole sign goes and 96 bytes remain, not 98 with a broken character
    // at the end.
    const Case cases[] = {
        {std::string(98, 'a'), std::string(98, 'a')},
        {std::string(98, 'a') + "b", std::string(98, 'a')},
        {std::string(95, 'a') + kEuro, std::string(95, 'a') + kEuro},
        {std::string(96, 'a') + kEuro, std::string(96, 'a')},
        {std::string(97, 'a') + "\xC3\xA9", std::string(97, 'a')},
        {std::string(96, 'a') + "\xC3\xA9" + "z", std::string(96, 'a') + "\xC3\xA9"},
        // The high surrogate would fit, but not without its partner.
        {std::string(93, 'a') + kGrinning, std::string(93, 'a')},
        {std::string(92, 'a') + kGrinning + "z", std::string(92, 'a') + kGrinning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.size());
        EXPECT_EQ(recordBytes(5, c.info), "5\n" + c.kept + "\n");
    }
}

TEST(RecordLineReader, ReadsAsGetlineWithLimit255) {
    const std::string l254(254, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // As with getline into a 255-byte buffer, a line holds at most 254 characters. A longer one
    // returns its first 254 and leaves the stream failed, so later reads give empty text instead
    // of the rest of that line. A 00 only shortens the returned text: the line is still consumed
    // to its line feed, and "c" comes next.
    const Case cases[] = {
        {"two lines", "1234\ninfo\n", {"1234", "info", ""}},
        {"empty lines are lines", "\n\nx\n", {"", "", "x", ""}},
        {"254 and a line feed fit", l254 + "\nnext\n", {l254, "next"}},
        {"254 at the end of the file fit", l254, {l254, ""}},
        {"255 fail the stream", l254 + "y\nnext\n", {l254, "", ""}},
        {"300 fail the stream", std::string(300, 'x') + "\nnext\n", {l254, ""}},
        {"no final line feed", "1234\ninfo", {"1234", "info", ""}},
        {"missing second line", "1234\n", {"1234", ""}},
        {"empty file", "", {"", ""}},
        {"carriage returns kept", "12\r\ninfo\r\n", {"12\r", "info\r"}},
        {"00 ends the text", std::string("a\0b\nc\n", 6), {"a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        RecordLineReader reader(in);
        // One reader serves all the lines of a case, so a failure in one read shows in the next.
        for (const std::string& expected : c.lines) EXPECT_EQ(reader.readLine(), expected);
    }
}

TEST(RecordLineReader, UnopenedFileReadsAsEmptyLines) {
    std::ifstream missing("/nonexistent-dir/none.rec");
    RecordLineReader reader(missing);
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.readLine(), "");
}

TEST(ParseRecordNumber, ReadsLikeAtoiWithoutOverflow) {
    struct Case {
        std::string line;
        int value;
    };
    // Blanks, one optional sign, then digits up to the first other character. The limit is on the
    // value, not the digit count: leading zeros do no harm, while a number outside int gives 0,
    // which recordedChildPid refuses.
    const Case cases[] = {
        {"  42x", 42},
        {"+7", 7},
        {"-3", -3},
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"-0", 0},
        {" \t\n\v\f\r5", 5},
        {"12 34", 12},
        {"1234\r", 1234},
        {"0x1A", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"x12", 0},
        {"000000000000000000001234", 1234},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // Out of int: none of these may read as some live process.
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999", 0},
        {"4294968530", 0},  // 2^32 + 1234: wrapping gives 1234
        {"-4294967295", 0},  // wrapping gives 1
        {std::string(254, '9'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseRecordNumber(c.line), c.value);
    }
}

// Zero and negative numbers must not pass as a child: kill() takes them as process groups or as
// every process it may signal, not as one process.
TEST(RecordedChildPid, OnlyPositiveNumbersAreChildren) {
    struct Case {
        std::string bytes;
        std::optional<int> pid;
    };
    // Only the first line counts, so a pid on the second is not found. In the last case the line
    // is cut after 254 blanks, before its digits, and reads as 0.
    const Case cases[] = {
        {"1234\ninfo\n", 1234},
        {" 77 trailing\n", 77},
        {"2147483647\n", INT_MAX},
        {"-1\nfork failed\n", std::nullopt},
        {"0\n", std::nullopt},
        {"-1234\n", std::nullopt},
        {"", std::nullopt},
        {"\n1234\n", std::nullopt},
        {"4294968530\n", std::nullopt},
        {std::string(254, ' ') + "1234\n", std::nullopt},  // cut to blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::istringstream in(c.bytes);
        EXPECT_EQ(recordedChildPid(in), c.pid);
    }
}

TEST(ForkInfoText, PrefixThenLineWithin127Bytes) {
    // "\tProcess Id:1234\n\t" leaves 109 bytes for the line.
    const std::string prefix = "\tProcess Id:1234\n\t";
    // The 109 in the cases below rests on this size: 127 - 18. A pid with more digits would leave
    // less room.
    ASSERT_EQ(prefix.size(), 18u);
    struct Case {
        std::string line;
        std::string shown;
    };
    // With the pair, 104 + 6 is 110 and one byte too many, so both halves go although the first
    // alone would fit; 103 + 6 is exactly 109.
    const Case cases[] = {
        {"hello", "hello"},
        {"", ""},
        {std::string(109, 'a'), std::string(109, 'a')},
        {std::string(110, 'a'), std::string(109, 'a')},
        {std::string(108, 'a') + "\xC3\xA9", std::string(108, 'a')},
        {std::string(106, 'a') + kEuro, std::string(106, 'a') + kEuro},
        {std::string(107, 'a') + kEuro, std::string(107, 'a')},
        {std::string(104, 'a') + kGrinning, std::string(104, 'a')},
        {std::string(103, 'a') + kGrinning, std::string(103, 'a') + kGrinning},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        // A replacement is 3 bytes and must itself fit.
        {std::string(107, 'a') + "\xFF", std::string(107, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        EXPECT_EQ(forkInfoText(1234, c.line), prefix + c.shown);
    }
    EXPECT_EQ(forkInfoText(INT_MIN, "x"), "\tProcess Id:-2147483648\n\tx");
    EXPECT_EQ(forkInfoText(-1, ""), "\tProcess Id:-1\n\t");
}

// INT_MIN gives the longest prefix, 25 bytes, and so the least room for the line. Only the cap and
// the validity are checked here, not the exact text.
TEST(ForkInfoText, AnyLineGivesValidTextWithinTheCap) {
    std::string everyByte;
    // Counting down puts lead bytes before other lead bytes, so few sequences are well formed. The
    // first 254 of these run from FF to 02.
    for (int b = 255; b >= 0; --b) everyByte += static_cast<char>(b);
    const std::string lines[] = {
        everyByte.substr(0, 254),
        std::string(254, '\x80'),
        std::string(254, '\xF0'),
        std::string(60, '\0'),
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
    };
    for (const std::string& line : lines) {
        const std::string text = forkInfoText(INT_MIN, line);
        EXPECT_LE(text.size(), kForkInfoMaxBytes);
        EXPECT_TRUE(isValidModifiedUtf8(text));
    }
}

TEST(ForkInfoFromRecord, ComposesFromTheTwoLines) {
    struct Case {
        std::string bytes;
        std::string info;
    };
    // Unlike recordedChildPid, this shows a pid that names no child: -1 stays with its failure
    // text, and an unreadable or overflowing number appears as 0.
    const Case cases[] = {
        {recordBytes(1234, "hello"), "\tProcess Id:1234\n\thello"},
        {recordBytes(-1, "failed"), "\tProcess Id:-1\n\tfailed"},
        {recordBytes(42, "first\nsecond"), "\tProcess Id:42\n\tfirst"},
        {"", "\tProcess Id:0\n\t"},
        {"99999999999\nx\n", "\tProcess Id:0\n\tx"},
        // An over-long first line fails the stream: the info is lost too.
        {std::string(300, '1') + "\ninfo\n", "\tProcess Id:0\n\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::istringstream in(c.bytes);
        EXPECT_EQ(forkInfoFromRecord(in), c.info);
    }
}

}  // namespace
}  // namespace pinlark::testsupport
