// wrapperForkInfo's text goes to the JVM through NewStringUTF: whatever the
// record holds, it must be valid modified UTF-8 within its 127 bytes, the
// info cut only where the cap forces it.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "ModifiedUtf8.h"
#include "RecordFile.h"

namespace {

using pinlark::testsupport::kForkInfoMaxBytes;

void checkInfoText(const std::string& text, int pid, const std::string& infoLine) {
    const std::string head = "\tProcess Id:" + std::to_string(pid) + "\n\t";
    FUZZ_CHECK(text.size() <= kForkInfoMaxBytes);
    FUZZ_CHECK(fuzzref::validMutf8(text));
    FUZZ_CHECK(text.compare(0, head.size(), head) == 0);
    // The info part: the whole sanitized line, cut at a character boundary
    // only as far as the cap forces.
    const std::string whole = pinlark::testsupport::sanitizeModifiedUtf8(infoLine, SIZE_MAX);
    const std::string tail = text.substr(head.size());
    FUZZ_CHECK(tail == fuzzref::mutf8Cut(whole, kForkInfoMaxBytes - head.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace pinlark::testsupport;
    FuzzedDataProvider in(data, size);
    const int pid = in.ConsumeIntegral<int>();
    const std::string rest = in.ConsumeRemainingBytesAsString();

    checkInfoText(forkInfoText(pid, rest), pid, rest);

    // A record of any bytes.
    std::istringstream any(rest);
    const std::string fromAny = forkInfoFromRecord(any);
    FUZZ_CHECK(fromAny.size() <= kForkInfoMaxBytes);
    FUZZ_CHECK(fuzzref::validMutf8(fromAny));
    FUZZ_CHECK(fromAny.compare(0, 12, "\tProcess Id:") == 0);

    // A record as the fork writes it.
    std::istringstream written(recordBytes(pid, rest));
    const std::string infoLine = [&] {
        const std::string_view cut = cutModifiedUtf8(rest, kRecordInfoMaxBytes);
        return std::string(cut.substr(0, cut.find_first_of(std::string_view("\n\0", 2))));
    }();
    checkInfoText(forkInfoFromRecord(written), pid, infoLine);
    return 0;
}
