// "[debug]" commands put the caller's message in a shell line: it must come
// out of the shell's quoting as exactly one word, the message itself. A
// strict reading of single-quote quoting checks every line; now and then
// the real /bin/sh reads one too (only a line the strict reading passed,
// with a harmless command after it).
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "ShellLine.h"

namespace {

// Reads one word made only of '...' pieces and \' from line[pos]; anything
// else unquoted would be shell syntax and fails the reading.
std::optional<std::string> readQuotedWord(const std::string& line, std::size_t& pos) {
    std::string word;
    bool any = false;
    while (pos < line.size() && line[pos] != ' ') {
        if (line[pos] == '\'') {
            const std::size_t close = line.find('\'', pos + 1);
            if (close == std::string::npos) return std::nullopt;
            word.append(line, pos + 1, close - pos - 1);
            pos = close + 1;
        } else if (line.compare(pos, 2, "\\'") == 0) {
            word += '\'';
            pos += 2;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return word;
}

// What /bin/sh hands echo when it runs `line`: echo is a function here that
// prints its argument count and first argument, and nothing else runs.
std::string shellEchoArguments(const std::string& line) {
    const std::string script = "echo() { printf '%s|%s' \"$#\" \"$1\"; }; " + line;
    int out[2];
    FUZZ_CHECK(pipe(out) == 0);
    const pid_t child = fork();
    FUZZ_CHECK(child >= 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char chunk[4096];
    // libFuzzer's timeout timer interrupts reads and waits now and then.
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) {
            printed.append(chunk, n);
        } else {
            FUZZ_CHECK(errno == EINTR);
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) FUZZ_CHECK(errno == EINTR);
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace pinlark::testsupport;
    static unsigned long runs = 0;
    FuzzedDataProvider in(data, size);
    const int nulls = in.ConsumeIntegralInRange(0, 7);
    std::string command = in.ConsumeRandomLengthString(512);
    if (in.ConsumeBool()) command = "[debug]" + command;
    std::string message = in.ConsumeRemainingBytesAsString();
    command.resize(std::strlen(command.c_str()));
    message.resize(std::strlen(message.c_str()));
    const bool nullCommand = nulls == 7;
    const bool nullMessage = nulls == 6;

    const std::optional<std::string> line =
        shellLine(nullCommand ? nullptr : command.c_str(), nullMessage ? nullptr : message.c_str());
    if (nullCommand) {
        FUZZ_CHECK(!line);
        return 0;
    }
    FUZZ_CHECK(line);
    if (command.compare(0, 7, "[debug]") != 0) {
        FUZZ_CHECK(*line == command);
        return 0;
    }
    const std::string& expected = nullMessage ? std::string() : message;
    FUZZ_CHECK(line->compare(0, 5, "echo ") == 0);
    std::size_t pos = 5;
    const std::optional<std::string> word = readQuotedWord(*line, pos);
    FUZZ_CHECK(word && *word == expected);
    FUZZ_CHECK(line->substr(pos) == " && " + command.substr(7));

    if (++runs % 256 == 1 && expected.size() <= 4096) {
        const std::optional<std::string> harmless = shellLine("[debug]true", expected.c_str());
        FUZZ_CHECK(harmless);
        std::size_t at = 5;
        FUZZ_CHECK(readQuotedWord(*harmless, at) == expected);
        FUZZ_CHECK(shellEchoArguments(*harmless) == "1|" + expected);
    }
    return 0;
}
