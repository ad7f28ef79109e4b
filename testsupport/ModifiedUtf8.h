// Text handed to the JVM through NewStringUTF must be modified UTF-8:
// U+0000 is C0 80, a character above U+FFFF is a surrogate pair written as
// two 3-byte sequences, and there are no 4-byte sequences. Record files may
// hold any bytes, so whatever comes from them is brought into that form.
#ifndef PINLARK_TESTSUPPORT_MODIFIEDUTF8_H
#define PINLARK_TESTSUPPORT_MODIFIEDUTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pinlark::testsupport {

// True when NewStringUTF may be given `text`. Lone surrogates count as
// valid: a Java string can hold them.
bool isValidModifiedUtf8(std::string_view text);

// Length of the longest prefix of at most `maxBytes` bytes that splits no
// character: neither a sequence nor a surrogate pair is cut apart. A byte
// that belongs to no well-formed sequence is a character of its own here.
std::size_t modifiedUtf8CutLength(std::string_view text, std::size_t maxBytes);
std::string_view cutModifiedUtf8(std::string_view text, std::size_t maxBytes);

// Valid modified UTF-8 of at most `maxBytes` bytes, cut as above; valid
// input comes back unchanged (only cut). The two things standard UTF-8
// spells differently are re-encoded: a raw 00 byte becomes C0 80 and a
// 4-byte sequence becomes its surrogate pair. Every other ill-formed piece
// (each maximal ill-formed subsequence, as Unicode recommends) becomes one
// U+FFFD. Work stops once the cap is passed, whatever the input's size.
std::string sanitizeModifiedUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace pinlark::testsupport

#endif
