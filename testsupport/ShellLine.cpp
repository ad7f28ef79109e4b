/*
 * Builds the line for a command, with a quoted echo in front when the debug prefix asks for one,
 * and runs it through std::system.
 */
#include "ShellLine.h"

#include <cstdlib>

namespace pinlark::testsupport {

std::string singleQuoted(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";  // close, an escaped quote, reopen
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

std::optional<std::string> shellLine(const char* command, const char* message) {
    if (command == nullptr) return std::nullopt;
    constexpr std::string_view kDebugPrefix = "[debug]";
    const std::string_view line = command;
    // substr stops at the end of a shorter command, which then simply compares unequal.
    if (line.substr(0, kDebugPrefix.size()) != kDebugPrefix) return std::string(line);
    // "[debug]ls" with the message it's gives echo 'it'\''s' && ls, so ls runs only if echo
    // succeeds.
    return "echo " + singleQuoted(message == nullptr ? "" : message) + " && " +
           std::string(line.substr(kDebugPrefix.size()));
}

void runShellLine(const char* command, const char* message) {
    if (const std::optional<std::string> line = shellLine(command, message)) {
        const int status = std::system(line->c_str());
        static_cast<void>(status);
    }
}

}  // namespace pinlark::testsupport
