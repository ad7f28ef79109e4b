#include "RecordName.h"

#include <cstdio>

namespace pinlark::testsupport {
namespace {

enum class Argument { None, Int, UnsignedInt };

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Steps over a run of digits; false when their value exceeds the bound.
bool skipField(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > kRecordPatternMaxField) return false;
        ++p;
    }
    return true;
}

// The argument type the pattern's conversion takes, or nullopt if refused.
std::optional<Argument> checkPattern(const char* p) {
    if (p == nullptr) return std::nullopt;
    Argument argument = Argument::None;
    while (*p != '\0') {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        if (argument != Argument::None) return std::nullopt;

        bool alternate = false;
        for (; isFlag(*p); ++p) alternate = alternate || *p == '#';
        if (!skipField(p)) return std::nullopt;
        if (*p == '.') {
            ++p;
            if (!skipField(p)) return std::nullopt;
        }
        switch (*p) {
            case 'd':
            case 'i':
            case 'u':
                if (alternate) return std::nullopt;  // '#' is undefined there
                argument = *p == 'u' ? Argument::UnsignedInt : Argument::Int;
                break;
            case 'o':
            case 'x':
            case 'X':
                argument = Argument::UnsignedInt;
                break;
            default:
                // Also the terminator after a lone '%', '*', '$' and every
                // length modifier.
                return std::nullopt;
        }
        ++p;
    }
    return argument;
}

}  // namespace

bool isSafeRecordPattern(const char* pattern) {
    return checkPattern(pattern).has_value();
}

std::optional<std::string> recordName(const char* pattern, int id) {
    const std::optional<Argument> argument = checkPattern(pattern);
    if (!argument) return std::nullopt;

    char name[kRecordNameMaxLength + 2];
    const int written =
        *argument == Argument::UnsignedInt
            ? std::snprintf(name, kRecordNameMaxLength + 1, pattern, static_cast<unsigned>(id))
            : std::snprintf(name, kRecordNameMaxLength + 1, pattern, id);
    // A C library may still fail on bytes it finds invalid in the format.
    if (written < 0) return std::nullopt;
    return std::string(name);
}

}  // namespace pinlark::testsupport
