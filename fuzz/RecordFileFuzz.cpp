// Record files may hold any bytes: lines are read back as a 256-byte
// getline would (compared with a model of that stream), numbers as atoi
// would without its overflow (compared with strtoll), and what recordBytes
// writes reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "RecordFile.h"

namespace {

using pinlark::testsupport::kRecordLineMaxLength;

// istream::getline(buf, 255) on the bytes of `s`, state kept between calls.
struct GetlineModel {
    std::string_view s;
    std::size_t pos = 0;
    bool eof = false, fail = false;

    std::string next() {
        std::string buf;
        if (eof || fail) {
            fail = true;
            return buf;
        }
        for (;;) {
            if (pos == s.size()) {
                eof = true;
                if (buf.empty()) fail = true;
                break;
            }
            if (s[pos] == '\n') {
                ++pos;
                break;
            }
            if (buf.size() == kRecordLineMaxLength) {
                fail = true;
                break;
            }
            buf += s[pos++];
        }
        return buf.substr(0, buf.find('\0'));  // the C buffer's text
    }
};

int strtollReading(std::string_view line) {
    const std::string text(line);
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace pinlark::testsupport;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Lines of arbitrary bytes.
    {
        std::istringstream record(bytes);
        RecordLineReader reader(record);
        GetlineModel model{bytes};
        for (int line = 0; line < 64 && !(model.fail && line > 2); ++line) {
            const std::string got = reader.readLine();
            FUZZ_CHECK(got == model.next());
            FUZZ_CHECK(got.size() <= kRecordLineMaxLength);
            FUZZ_CHECK(parseRecordNumber(got) == strtollReading(got));
        }
        FUZZ_CHECK(parseRecordNumber(bytes) == strtollReading(bytes));

        std::istringstream again(bytes);
        const std::optional<int> pid = recordedChildPid(again);
        const int first = strtollReading(GetlineModel{bytes}.next());
        FUZZ_CHECK(pid.has_value() == (first > 0));
        if (pid) FUZZ_CHECK(*pid == first);
    }

    // A record as written reads back: the pid, then the cut info's first line.
    {
        FuzzedDataProvider in(data, size);
        const int pid = in.ConsumeIntegral<int>();
        const std::string info = in.ConsumeRemainingBytesAsString();
        const std::string written = recordBytes(pid, info);
        const std::string first = std::to_string(pid) + '\n';
        FUZZ_CHECK(written.compare(0, first.size(), first) == 0);
        FUZZ_CHECK(written.back() == '\n');
        const std::string cut = written.substr(first.size(), written.size() - first.size() - 1);
        FUZZ_CHECK(cut.size() <= kRecordInfoMaxBytes);
        FUZZ_CHECK(info.compare(0, cut.size(), cut) == 0);
        if (fuzzref::validMutf8(info)) {
            FUZZ_CHECK(cut == fuzzref::mutf8Cut(info, kRecordInfoMaxBytes));
        }

        std::istringstream record(written);
        RecordLineReader reader(record);
        FUZZ_CHECK(parseRecordNumber(reader.readLine()) == pid);
        const std::string second = reader.readLine();
        FUZZ_CHECK(second == cut.substr(0, cut.find_first_of(std::string("\n\0", 2))));
    }
    return 0;
}
