#include "ModifiedUtf8.h"

#include <cstdint>
#include <limits>

namespace pinlark::testsupport {
namespace {

enum class Kind {
    Valid,      // may go to the JVM as it is
    RawNul,     // a 00 byte: U+0000 as standard UTF-8 writes it
    FourByte,   // a well-formed standard UTF-8 sequence above U+FFFF
    IllFormed,  // a maximal ill-formed subsequence
};

struct Unit {
    std::size_t length;
    Kind kind;
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

Unit decodeUnit(std::string_view s, std::size_t pos) {
    const auto byteAt = [&](std::size_t i) -> int {
        return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : -1;
    };
    const int lead = byteAt(0);
    if (lead == 0x00) return {1, Kind::RawNul};
    if (lead < 0x80) return {1, Kind::Valid};

    // Total length, and the range the second byte must fall in; the narrow
    // ranges are what rule out overlong forms and values above U+10FFFF.
    std::size_t length = 0;
    int low = 0x80;
    int high = 0xBF;
    Kind complete = Kind::Valid;
    if (lead == 0xC0) {
        length = 2;
        high = 0x80;  // C0 80 alone: modified UTF-8's U+0000
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;  // ED A0..BF included: surrogates are how Java spells
                     // characters above U+FFFF
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
        complete = Kind::FourByte;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
        complete = Kind::FourByte;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
        complete = Kind::FourByte;
    } else {
        return {1, Kind::IllFormed};  // continuation byte, C1, F5..FF
    }

    const int second = byteAt(1);
    if (second < low || second > high) return {1, Kind::IllFormed};
    for (std::size_t i = 2; i < length; ++i) {
        const int next = byteAt(i);
        if (next < 0x80 || next > 0xBF) return {i, Kind::IllFormed};
    }
    return {length, complete};
}

// Second byte of a valid 3-byte sequence at `pos` within [low, high], ED lead.
bool isSurrogateAt(std::string_view s, std::size_t pos, unsigned char low,
                   unsigned char high) {
    if (pos + 3 > s.size() || static_cast<unsigned char>(s[pos]) != 0xED) return false;
    const auto second = static_cast<unsigned char>(s[pos + 1]);
    return second >= low && second <= high &&
           decodeUnit(s, pos).kind == Kind::Valid;
}

// Bytes from `pos` that must stay together: one unit, or a surrogate pair.
std::size_t characterLength(std::string_view s, std::size_t pos) {
    const std::size_t length = decodeUnit(s, pos).length;
    if (isSurrogateAt(s, pos, 0xA0, 0xAF) && isSurrogateAt(s, pos + 3, 0xB0, 0xBF)) {
        return 6;
    }
    return length;
}

void appendThreeByte(std::string& out, std::uint32_t unit) {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
}

void appendSurrogatePair(std::string& out, std::string_view fourBytes) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(fourBytes[i]));
    };
    const std::uint32_t offset =
        (((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
         (b(3) & 0x3F)) - 0x10000;
    appendThreeByte(out, 0xD800 + (offset >> 10));
    appendThreeByte(out, 0xDC00 + (offset & 0x3FF));
}

}  // namespace

bool isValidModifiedUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Unit unit = decodeUnit(text, pos);
        if (unit.kind != Kind::Valid) return false;
        pos += unit.length;
    }
    return true;
}

std::size_t modifiedUtf8CutLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = characterLength(text, pos);
        if (length > maxBytes - pos) break;
        pos += length;
    }
    return pos;
}

std::string_view cutModifiedUtf8(std::string_view text, std::size_t maxBytes) {
    return text.substr(0, modifiedUtf8CutLength(text, maxBytes));
}

std::string sanitizeModifiedUtf8(std::string_view text, std::size_t maxBytes) {
    // Going on a pair's length past the cap lets the final cut see whole
    // whichever character straddles it.
    constexpr std::size_t kMargin = 6;
    const std::size_t stopAt = maxBytes > std::numeric_limits<std::size_t>::max() - kMargin
                                   ? std::numeric_limits<std::size_t>::max()
                                   : maxBytes + kMargin;
    std::string out;
    for (std::size_t pos = 0; pos < text.size() && out.size() < stopAt;) {
        const Unit unit = decodeUnit(text, pos);
        switch (unit.kind) {
            case Kind::Valid:
                out.append(text, pos, unit.length);
                break;
            case Kind::RawNul:
                out += "\xC0\x80";
                break;
            case Kind::FourByte:
                appendSurrogatePair(out, text.substr(pos, unit.length));
                break;
            case Kind::IllFormed:
                out += kReplacement;
                break;
        }
        pos += unit.length;
    }
    out.resize(modifiedUtf8CutLength(out, maxBytes));
    return out;
}

}  // namespace pinlark::testsupport
