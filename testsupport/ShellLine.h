// Shell lines for wrapperExecCommand. A command that starts with "[debug]"
// first echoes the caller's message, which must reach echo as data and
// never be read as shell code.
#ifndef PINLARK_TESTSUPPORT_SHELLLINE_H
#define PINLARK_TESTSUPPORT_SHELLLINE_H

#include <optional>
#include <string>
#include <string_view>

namespace pinlark::testsupport {

// `text` as one single-quoted shell word: each ' becomes '\''.
std::string singleQuoted(std::string_view text);

// The line to hand to the shell, or nullopt for a null command (run
// nothing). A command beginning with exactly "[debug]" becomes
// "echo " + singleQuoted(message) + " && " + the command after those 7
// characters; a null message is an empty one. Any other command is run as
// given and the message is unused. The line has no length cap: it grows
// with its inputs and is never cut, as a cut line is another command.
std::optional<std::string> shellLine(const char* command, const char* message);

// Hands shellLine(command, message) to the shell and waits for it; runs
// nothing for a null command. What the command made of it is its own
// affair, so there is no result.
void runShellLine(const char* command, const char* message);

}  // namespace pinlark::testsupport

#endif
