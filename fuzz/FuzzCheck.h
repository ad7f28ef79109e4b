// What the fuzz targets share: a check that stops the run with a finding,
// and reference rules written apart from the code under test, so that a
// target compares two readings instead of repeating one.
#ifndef PINLARK_FUZZ_FUZZCHECK_H
#define PINLARK_FUZZ_FUZZCHECK_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Aborting makes libFuzzer keep the input as a crash artifact.
#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                         #cond);                                                      \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

namespace fuzzref {

inline bool isCont(unsigned b) { return b >= 0x80 && b <= 0xBF; }

// Length of the modified UTF-8 sequence at `pos` as HotSpot's NewStringUTF
// may take it (00 and 4-byte forms excluded, overlong forms refused, C0 80
// allowed, surrogates allowed), or 0 when there is none.
inline std::size_t mutf8SequenceAt(std::string_view s, std::size_t pos) {
    const auto at = [&](std::size_t i) -> unsigned {
        return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0x100;
    };
    const unsigned b0 = at(0);
    if (b0 >= 0x01 && b0 <= 0x7F) return 1;
    if (b0 == 0xC0) return at(1) == 0x80 ? 2 : 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) return isCont(at(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!isCont(at(1)) || !isCont(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        return 3;
    }
    return 0;
}

inline bool validMutf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t n = mutf8SequenceAt(s, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

// In valid modified UTF-8: bytes from `pos` that make one character, a
// high surrogate directly followed by a low one counting as one.
inline std::size_t mutf8CharLength(std::string_view s, std::size_t pos) {
    const auto surrogate = [&](std::size_t p, unsigned lo, unsigned hi) {
        if (p + 3 > s.size() || static_cast<unsigned char>(s[p]) != 0xED) return false;
        const unsigned b1 = static_cast<unsigned char>(s[p + 1]);
        return b1 >= lo && b1 <= hi;
    };
    if (surrogate(pos, 0xA0, 0xAF) && surrogate(pos + 3, 0xB0, 0xBF)) return 6;
    return mutf8SequenceAt(s, pos);
}

// Longest prefix of valid modified UTF-8 `s` within `cap` that splits no
// character.
inline std::string_view mutf8Cut(std::string_view s, std::size_t cap) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t n = mutf8CharLength(s, pos);
        if (pos + n > cap) break;
        pos += n;
    }
    return s.substr(0, pos);
}

// `s` decoded as UTF-8 in the wide sense Java's text comes in (raw 00, C0 80,
// surrogates and 4-byte forms all allowed) and written again as modified
// UTF-8. False when `s` is not entirely such text.
inline bool reencodeAsMutf8(std::string_view s, std::string* out) {
    const auto put3 = [&](unsigned cp) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    };
    out->clear();
    for (std::size_t i = 0; i < s.size();) {
        const unsigned b0 = static_cast<unsigned char>(s[i]);
        unsigned cp;
        std::size_t n;
        if (b0 < 0x80) {
            cp = b0, n = 1;
        } else if (b0 >= 0xC0 && b0 <= 0xDF) {
            cp = b0 & 0x1F, n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F, n = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07, n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (!isCont(b)) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const bool modifiedNul = n == 2 && cp == 0;
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if ((cp < least[n] && !modifiedNul) || cp > 0x10FFFF) return false;
        i += n;
        if (cp == 0) {
            *out += "\xC0\x80";
        } else if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put3(cp);
        } else {
            put3(0xD800 + ((cp - 0x10000) >> 10));
            put3(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return true;
}

}  // namespace fuzzref

#endif
