// Names of process record files, formed from a caller's pattern and an id.
// The pattern comes from Java test code and is used as a printf format, so
// only a small subset that cannot read or write beyond the one int argument
// is ever handed to snprintf.
#ifndef PINLARK_TESTSUPPORT_RECORDNAME_H
#define PINLARK_TESTSUPPORT_RECORDNAME_H

#include <cstddef>
#include <optional>
#include <string>

namespace pinlark::testsupport {

// What snprintf leaves in a 256-byte buffer given a size limit of 255.
inline constexpr std::size_t kRecordNameMaxLength = 254;
// Largest width or precision a pattern may ask for.
inline constexpr int kRecordPatternMaxField = 255;

// True when `pattern` is literal text and "%%" with at most one conversion
// of d, i, u, o, x or X. The conversion may have flags from "-+ #0" ('#'
// only on o, x, X, where it is defined), a width and a precision of at
// most 255 each. Refused: null, '*', '$', length modifiers, every other
// conversion, a second conversion and a '%' that ends the pattern.
bool isSafeRecordPattern(const char* pattern);

// The record name for `id`, at most 254 characters, or nullopt when the
// pattern is refused (nothing is to be done with it then). d and i print
// `id` as an int; u, o, x and X print it as an unsigned int, the type they
// are defined for (so -1 with "%x" is "ffffffff").
std::optional<std::string> recordName(const char* pattern, int id);

}  // namespace pinlark::testsupport

#endif
