// The character-boundary cut and the modified UTF-8 sanitiser on any bytes
// and any cap, against the reference reading in FuzzCheck.h.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "ModifiedUtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace pinlark::testsupport;
    FuzzedDataProvider in(data, size);
    const std::size_t cap = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const bool valid = isValidModifiedUtf8(text);
    FUZZ_CHECK(valid == fuzzref::validMutf8(text));

    const std::string_view cut = cutModifiedUtf8(text, cap);
    FUZZ_CHECK(cut.size() == modifiedUtf8CutLength(text, cap));
    FUZZ_CHECK(cut.size() <= cap);
    FUZZ_CHECK(text.compare(0, cut.size(), cut) == 0);
    if (text.size() <= cap) FUZZ_CHECK(cut.size() == text.size());
    if (valid) FUZZ_CHECK(cut == fuzzref::mutf8Cut(text, cap));

    const std::string whole = sanitizeModifiedUtf8(text, SIZE_MAX);
    const std::string capped = sanitizeModifiedUtf8(text, cap);
    FUZZ_CHECK(fuzzref::validMutf8(whole));
    FUZZ_CHECK(fuzzref::validMutf8(capped));
    FUZZ_CHECK(capped.size() <= cap);
    FUZZ_CHECK(whole.size() <= 3 * text.size());
    // Stopping early never changes the outcome.
    FUZZ_CHECK(capped == fuzzref::mutf8Cut(whole, cap));
    FUZZ_CHECK(sanitizeModifiedUtf8(whole, SIZE_MAX) == whole);
    if (valid) FUZZ_CHECK(whole == text);

    // Text that is UTF-8 in Java's wide sense keeps every character.
    std::string reencoded;
    if (fuzzref::reencodeAsMutf8(text, &reencoded)) FUZZ_CHECK(whole == reencoded);
    return 0;
}
