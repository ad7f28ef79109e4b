/*
 * Tests shellLine, which builds one shell line from a command and a message: a leading [debug] is
 * cut off and replaced by an echo of the quoted message joined with &&, while other commands come
 * back unchanged. Two tests compare the returned text, including very long input. The last one
 * runs the line through /bin/sh and compares the output, so the quoting is judged by a real shell
 * and not just by its spelling.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ShellLine.h"

namespace pinlark::testsupport {
namespace {

TEST(ShellLine, DebugPrefixEchoesTheMessageFirst) {
    struct Case {
        const char* command;
        const char* message;
        std::string line;
    };
    const Case cases[] = {
        {"[debug]ls", "hi", "echo 'hi' && ls"},
        {"[debug] ls -l", "hi", "echo 'hi' &&  ls -l"},
        {"[debug]", "hi", "echo 'hi' && "},
        {"[debug][debug]ls", "hi", "echo 'hi' && [debug]ls"},
        {"[debug]ls", "", "echo '' && ls"},
        {"[debug]ls", nullptr, "echo '' && ls"},
        // Only the very start, in this letter case, is the prefix.
        {"ls [debug]", "hi", "ls [debug]"},
        {" [debug]ls", "hi", " [debug]ls"},
        {"[DEBUG]ls", "hi", "[DEBUG]ls"},
        {"[Debug]ls", "hi", "[Debug]ls"},
        {"[debug", "hi", "[debug"},
        {"ls", nullptr, "ls"},
        {"", "hi", ""},
        // Quotes end the quoted word only through '\''.
        {"[debug]ls", "it's", "echo 'it'\\''s' && ls"},
        {"[debug]ls", "'", "echo ''\\''' && ls"},
        {"[debug]ls", "''", "echo ''\\'''\\''' && ls"},
        {"[debug]ls", "$(rm -rf x)", "echo '$(rm -rf x)' && ls"},
        {"[debug]ls", "`id`", "echo '`id`' && ls"},
        {"[debug]ls", "a\"b\\c", "echo 'a\"b\\c' && ls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.message ? c.message : "(null message)");
        EXPECT_EQ(shellLine(c.command, c.message), std::optional<std::string>(c.line));
    }
    // A null command gives no line at all, unlike a null message, which counts as an empty one.
    EXPECT_EQ(shellLine(nullptr, "hi"), std::nullopt);
}

TEST(ShellLine, LongLinesAreNeverCut) {
    const std::string message(5000, 'm');
    const std::string command = "[debug]" + std::string(5000, 'c');
    EXPECT_EQ(shellLine(command.c_str(), message.c_str()),
              "echo '" + message + "' && " + std::string(5000, 'c'));
    const std::string quotes(2000, '\'');
    const std::optional<std::string> line = shellLine("[debug]true", quotes.c_str());
    ASSERT_TRUE(line);
    // Each quote grows to the four characters '\'' so the size is 15 for the bare line plus 4 *
    // 2000, 8015 in all.
    EXPECT_EQ(line->size(), std::string("echo '' && true").size() + 4 * quotes.size());
}

// Runs `line` through /bin/sh and returns what it printed.
std::string runShell(const std::string& line) {
    std::string output;
    FILE* shell = popen(line.c_str(), "r");
    // This text matches no expected output, so a failed popen shows up as a failed comparison.
    if (shell == nullptr) return "(popen failed)";
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, shell)) > 0) output.append(chunk, n);
    pclose(shell);
    return output;
}

TEST(ShellLine, TheShellPrintsTheMessageVerbatim) {
    char dirTemplate[] = "/tmp/shellline-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    ASSERT_NE(dir, nullptr);
    // Several messages would create this file if the shell ran any part of them as code.
    const std::string mark = std::string(dir) + "/ran";

    // echo itself may read backslashes or a leading -n; none are used here.
    const std::string messages[] = {
        "plain text",
        "it's",
        "'",
        "''",
        "'; touch " + mark + "; echo '",
        "$(touch " + mark + ")",
        "`touch " + mark + "`",
        "a && touch " + mark,
        "a | touch " + mark,
        "$HOME ~ * ? [a] {x,y} #c",
        "\"double\" 'single' \"'mixed'\"",
        "first line\nsecond line",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        const std::optional<std::string> line = shellLine("[debug] echo done", message.c_str());
        ASSERT_TRUE(line);
        // The first newline is echo's own; "done" comes from the command left after the prefix,
        // which runs because echo succeeded.
        EXPECT_EQ(runShell(*line), message + "\ndone\n");
        struct stat st;
        EXPECT_NE(stat(mark.c_str(), &st), 0) << "the message ran as code";
    }
    // rmdir removes an empty directory, which this one is as long as no message created the mark.
    rmdir(dir);
}

}  // namespace
}  // namespace pinlark::testsupport
