// Record name patterns come from Java test code and become printf formats:
// the accepted set is compared with a reading of its own, and every
// accepted pattern's name with one built conversion by conversion.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "RecordName.h"

namespace {

struct Reading {
    bool accepted = false;
    std::string expected;  // the name before the 254-character cut
};

// Literal text and "%%" with at most one int conversion of d i u o x X.
Reading readPattern(const std::string& p, int id) {
    Reading r;
    bool converted = false;
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] != '%') {
            r.expected += p[i++];
            continue;
        }
        if (i + 1 < p.size() && p[i + 1] == '%') {
            r.expected += '%';
            i += 2;
            continue;
        }
        if (converted) return {};
        converted = true;
        const std::size_t start = i++;
        bool alternate = false;
        while (i < p.size() && std::strchr("-+ #0", p[i]) != nullptr) alternate |= p[i++] == '#';
        const auto field = [&]() {
            long value = 0;
            for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) {
                value = value * 10 + (p[i] - '0');
                if (value > pinlark::testsupport::kRecordPatternMaxField) return false;
            }
            return true;
        };
        if (!field()) return {};
        if (i < p.size() && p[i] == '.') {
            ++i;
            if (!field()) return {};
        }
        if (i == p.size() || std::strchr("diuoxX", p[i]) == nullptr) return {};
        const char letter = p[i++];
        if (alternate && std::strchr("diu", letter) != nullptr) return {};
        const std::string conversion = p.substr(start, i - start);
        char piece[1024];
        const bool isSigned = letter == 'd' || letter == 'i';
        const int n = isSigned ? std::snprintf(piece, sizeof piece, conversion.c_str(), id)
                               : std::snprintf(piece, sizeof piece, conversion.c_str(),
                                               static_cast<unsigned>(id));
        FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) < sizeof piece);
        r.expected += piece;
    }
    r.accepted = true;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace pinlark::testsupport;
    FuzzedDataProvider in(data, size);
    const int id = in.ConsumeIntegral<int>();
    const bool null = in.ConsumeBool() && in.ConsumeBool() && in.ConsumeBool();
    std::string pattern = in.ConsumeRemainingBytesAsString();
    pattern.resize(std::strlen(pattern.c_str()));  // what a C string of it holds

    const char* arg = null ? nullptr : pattern.c_str();
    const bool safe = isSafeRecordPattern(arg);
    const std::optional<std::string> name = recordName(arg, id);
    const Reading reading = null ? Reading{} : readPattern(pattern, id);

    FUZZ_CHECK(safe == reading.accepted);
    FUZZ_CHECK(name.has_value() == safe);  // a refused pattern is never formatted
    if (name) {
        FUZZ_CHECK(name->size() <= kRecordNameMaxLength);
        FUZZ_CHECK(*name == reading.expected.substr(0, kRecordNameMaxLength));
    }
    return 0;
}
