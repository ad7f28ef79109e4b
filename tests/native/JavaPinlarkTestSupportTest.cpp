// The GPIOTestSupport natives themselves, called as the JVM calls them but
// on the fake JVM: what a JVM test cannot arrange (record bytes that are no
// UTF-8, a JVM that runs out of memory mid-call, an isolated process group)
// and what needs every string's lifetime counted. They run on the board's
// target under emulation too, so fork, signals and the shell are covered
// there.
#include "AllocatorPark.h"
#include "FakeJni.h"
#include "ForkedChild.h"
#include "javapinlarktestsupport_GPIOTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A process's start in clock ticks since boot: /proc/<pid>/stat's field
// 22, the 20th after the command name in parentheses.
std::string startTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;
    return field;
}

bool hasUnwaitedChild() {
    errno = 0;
    return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// The fake's check of NewStringUTF's bytes, which the tests below rely on
// to see invalid results.
TEST(FakeJniModifiedUtf8, AcceptsWhatAJvmTakesAndNothingElse) {
    for (const char* valid : {"", "plain", "\xC0\x80", "\xC3\xA9", "\xE2\x82\xAC", "\xED\xA0\xBD\xED\xB8\x80",
                              "\xED\xA0\xBD" /* a lone surrogate */}) {
        EXPECT_TRUE(fakejni::isModifiedUtf8(valid)) << valid;
    }
    for (const char* invalid : {"\xF0\x9F\x98\x80", "\xFF", "\x80", "a\xC3", "\xE2\x82", "\xC1\x81", "\xE0\x80\x80",
                                "\xC3\x28"}) {
        EXPECT_FALSE(fakejni::isModifiedUtf8(invalid)) << invalid;
    }
    EXPECT_FALSE(fakejni::isModifiedUtf8(std::string("a\0b", 3)));
}

class TestSupportJni : public ::testing::Test {
public:  // for the table of calls below
    void SetUp() override {
        env = vm().attachCurrentAsJavaThread();
        char name[] = "/tmp/pinlark-ts-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        obtainedBefore = vm().stringCharsObtained();
        releasedBefore = vm().stringCharsReleased();
        misusesBefore = vm().misuses();
        pendingBefore = vm().pendingExceptionCalls();
        localsBefore = vm().liveLocalRefs();
    }

    // What every call must leave behind: each string's chars released, no
    // JNI misuse, no JNI call with an exception pending, no local reference
    // of its own.
    void TearDown() override {
        for (jobject local : locals) env->DeleteLocalRef(local);
        EXPECT_EQ(vm().stringCharsReleased() - releasedBefore, vm().stringCharsObtained() - obtainedBefore);
        EXPECT_EQ(vm().misuses(), misusesBefore);
        EXPECT_EQ(vm().pendingExceptionCalls(), pendingBefore);
        EXPECT_EQ(vm().liveLocalRefs(), localsBefore);
        EXPECT_FALSE(vm().exceptionPending());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static fakejni::Vm& vm() { return fakejni::Vm::instance(); }

    // A String argument, or null; deleted after the test as the JVM would
    // once the native returns.
    jstring str(const std::optional<std::string>& utf) {
        if (!utf) return nullptr;
        jstring s = vm().newString(*utf);
        locals.push_back(s);
        return s;
    }

    // wrapperForkInfo's result as bytes; null reads as nullopt.
    std::optional<std::string> forkInfo(jint id, const std::optional<std::string>& pattern) {
        jstring result = Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkInfo(env, nullptr, id, str(pattern));
        if (result == nullptr) return std::nullopt;
        locals.push_back(result);
        return vm().utf(result);
    }

    int obtainedSince() { return vm().stringCharsObtained() - obtainedBefore; }

    std::vector<fs::path> entries() {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        return names;
    }

    JNIEnv* env = nullptr;
    fs::path dir;
    std::vector<jobject> locals;
    int obtainedBefore = 0, releasedBefore = 0, misusesBefore = 0, pendingBefore = 0, localsBefore = 0;
};

TEST_F(TestSupportJni, ForkRecordsTheChildWhichInfoDescribesUntilStopSignalsItAndRemovesTheRecord) {
    const std::string pattern = (dir / "child-%03d.rec").string();
    const fs::path record = dir / "child-007.rec";
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    // As in a JVM, SIGTERM is caught (and only noted) in the parent; the
    // child must get its default action back to be stoppable.
    struct sigaction noted = {}, previous = {};
    noted.sa_handler = [](int) {};
    sigemptyset(&noted.sa_mask);
    sigaction(SIGTERM, &noted, &previous);

    const jint pid =
        Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(env, nullptr, 7, str(pattern), str("first"));
    if (pid == 0) {
        // The child: waits for the parent to close its end, or for SIGTERM.
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(3);
    }
    sigaction(SIGTERM, &previous, nullptr);
    close(gate[0]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(obtainedSince(), 2);
    // The two lines and nothing after; the child's start is in the stamp
    // (seconds before 1970, the ticks as nanoseconds for a machine up less
    // than 115 days) or, where the file system cannot hold that, in an
    // attribute bound to the stamp.
    EXPECT_EQ(readFile(record), std::to_string(pid) + "\nfirst\n");
    struct stat st;
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    const std::uint64_t ticks = std::stoull(startTicks(pid));
    if (st.st_mtim.tv_sec < 0) {
        EXPECT_EQ(st.st_mtim.tv_sec, -1 - static_cast<std::int64_t>(ticks / 1000000000));
        EXPECT_EQ(st.st_mtim.tv_nsec, static_cast<long>(ticks % 1000000000));
    } else {
        char value[64] = {};
        ASSERT_GT(getxattr(record.c_str(), "user.pinlark.start", value, sizeof value - 1), 0) << "no start kept";
        EXPECT_EQ(std::string(value), std::to_string(ticks) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                                          std::to_string(st.st_mtim.tv_nsec));
    }

    EXPECT_EQ(forkInfo(7, pattern), "\tProcess Id:" + std::to_string(pid) + "\n\tfirst");

    Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, 7, str(pattern));
    EXPECT_FALSE(fs::exists(record));
    const std::optional<int> status = forkedchild::waitStatus(pid);
    close(gate[1]);
    ASSERT_TRUE(status.has_value()) << "the child was not stopped";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;

    EXPECT_EQ(forkInfo(7, pattern), "");  // no record: empty, never null
    EXPECT_EQ(obtainedSince(), 5);
}

// With the library's and the board's fork handlers in the process too:
// another thread inside free(), lock held, when wrapperForkSet forks (see
// ForkDuringFree for the C library's part). The child's first free is the
// release of the strings the call was given.
TEST_F(TestSupportJni, ChildForkedWhileAnotherThreadIsInsideFreeAllocates) {
    const std::string pattern = (dir / "child-%d.rec").string();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    jint pid = -1;
    bool parked = false;
    {
        allocatorpark::ThreadParkedInFree park;
        if (!park.ready()) {
            close(report[0]);
            close(report[1]);
            GTEST_SKIP() << "this allocator (a sanitizer's?) puts no chunk right after another";
        }
        park.reportChildTo(report[1]);
        pid = Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(env, nullptr, 1, str(pattern), str("x"));
        if (pid == 0) {
            std::string text(100, 'x');
            _exit(text.size() == 100 ? 0 : 1);
        }
        parked = park.wasParked();
    }
    close(report[1]);
    ASSERT_GT(pid, 0);
    const int status = forkedchild::waitFor(pid, std::chrono::seconds(10));
    char byte = 0;
    if (read(report[0], &byte, 1) != 1) byte = 0;
    close(report[0]);
    Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, 1, str(pattern));

    ASSERT_TRUE(parked) << "the other thread never faulted inside free(): no park, nothing shown";
    EXPECT_EQ(status, 0) << (status == forkedchild::kHung ? "the child's allocations did not return in 10 s"
                                                           : "the child failed");
    EXPECT_EQ(byte, allocatorpark::ThreadParkedInFree::kClear)
        << "'c': the fork went on while another thread held the allocator's lock";
}

TEST_F(TestSupportJni, InfoIsValidModifiedUtf8WhateverBytesTheRecordHolds) {
    const std::string self = std::to_string(getpid());  // a process that surely exists
    const std::string head = "\tProcess Id:" + self + "\n\t";
    std::string manyE;
    for (int i = 0; i < 100; ++i) manyE += "\xC3\xA9";
    const std::size_t fitting = (127 - head.size()) / 2;

    struct Case {
        const char* what;
        std::string infoLine;
        std::string expected;
    };
    const Case cases[] = {
        {"bytes of no character", "\xFF\xFE ok", "\xEF\xBF\xBD\xEF\xBF\xBD ok"},
        {"a 4-byte sequence", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
        {"a 00 byte ends the line", std::string("cut\0here", 8), "cut"},
        {"cut to 127 bytes between characters", manyE, manyE.substr(0, 2 * fitting)},
    };
    int id = 0;
    for (const Case& c : cases) {
        const std::string pattern = (dir / "r%d").string();
        writeFile(dir / ("r" + std::to_string(id)), self + "\n" + c.infoLine + "\n");
        const std::optional<std::string> text = forkInfo(id, pattern);
        ASSERT_TRUE(text.has_value()) << c.what;
        EXPECT_EQ(*text, head + c.expected) << c.what;
        EXPECT_TRUE(fakejni::isModifiedUtf8(*text)) << c.what;
        EXPECT_LE(text->size(), 127u) << c.what;
        ++id;
    }
}

TEST_F(TestSupportJni, RefusedPatternDoesNothingAtAll) {
    for (const char* pattern : {"%s", "%n", "%d%d", "%*d", "%ld", "rec%"}) {
        SCOPED_TRACE(pattern);
        // A file whose name is the pattern itself, which no call may touch.
        const fs::path literal = dir / pattern;
        writeFile(literal, "1\nkeep\n");
        const std::string full = literal.string();

        EXPECT_EQ(Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(env, nullptr, 1, str(full), str("x")), -1);
        EXPECT_FALSE(hasUnwaitedChild()) << "forked although the pattern is refused";
        EXPECT_EQ(forkInfo(1, full), "");
        Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, 1, str(full));
        EXPECT_EQ(readFile(literal), "1\nkeep\n");
        EXPECT_EQ(entries().size(), 1u);
        fs::remove(literal);
    }
    // A null pattern is refused like any other.
    EXPECT_EQ(Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(env, nullptr, 1, nullptr, str("x")), -1);
    EXPECT_EQ(forkInfo(1, std::nullopt), "");
    Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, 1, nullptr);
    EXPECT_TRUE(entries().empty());
}

TEST_F(TestSupportJni, StopRemovesARecordOfNoChildAndSignalsNobody) {
    // Run in a process group of its own: were 0 taken for a pid, the
    // SIGTERM would reach that group only, and show as its death.
    for (const char* firstLine : {"0", "none", "", "  +0x10"}) {
        SCOPED_TRACE(std::string("first line '") + firstLine + "'");
        const fs::path record = dir / "stop-1";
        writeFile(record, std::string(firstLine) + "\ninfo\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setpgid(0, 0);
            Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, 1,
                                                                        vm().newString((dir / "stop-%d").string()));
            _exit(0);
        }
        const std::optional<int> status = forkedchild::waitStatus(child);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_FALSE(fs::exists(record));
    }
}

TEST_F(TestSupportJni, OnlyRegularFilesAreRecords) {
    ASSERT_TRUE(fs::create_directory(dir / "rec-4"));
    ASSERT_EQ(mkfifo((dir / "rec-5").c_str(), 0600), 0);
    // In a child: opening the FIFO would block, and must fail the test, not hang it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const jstring pattern = vm().newString((dir / "rec-%d").string());
        bool ok = true;
        for (jint id : {4, 5}) {
            jstring info = Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkInfo(env, nullptr, id, pattern);
            ok = ok && info != nullptr && vm().utf(info).empty();
            Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(env, nullptr, id, pattern);
        }
        _exit(ok ? 0 : 1);
    }
    const std::optional<int> status = forkedchild::waitStatus(child);
    ASSERT_TRUE(status.has_value()) << "info or stop blocked on a FIFO";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(fs::is_directory(dir / "rec-4"));
    EXPECT_TRUE(fs::is_fifo(dir / "rec-5"));
}

// The runner's standard output, as the shell's children inherit it, goes to
// a file for the length of one call.
class ExecCommand : public TestSupportJni {
protected:
    std::string run(const std::optional<std::string>& command, const std::optional<std::string>& message) {
        const fs::path out = dir / "stdout";
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        Java_javapinlarktestsupport_GPIOTestSupport_wrapperExecCommand(env, nullptr, str(command), str(message));
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        return readFile(out);
    }
};

TEST_F(ExecCommand, RunsTheLineAndEchoesTheDebugMessageVerbatim) {
    const std::string hostile = "it's $(echo no) `echo no` \"q\" \\ ; | & $HOME *";
    struct Case {
        std::optional<std::string> command, message;
        std::string output;
    };
    const Case cases[] = {
        {"[debug]echo second", hostile, hostile + "\nsecond\n"},
        {"[debug]echo second", std::nullopt, "\nsecond\n"},
        {"[debug]echo second", "", "\nsecond\n"},
        {"echo plain; echo two", "unused", "plain\ntwo\n"},
        {"[DEBUG]echo x", "m", ""},  // no such command; only exactly [debug] is the prefix
        {std::nullopt, "m", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.value_or("(null)") + " / " + c.message.value_or("(null)"));
        EXPECT_EQ(run(c.command, c.message), c.output);
    }
}

TEST_F(ExecCommand, WaitsForTheCommand) {
    EXPECT_EQ(run("sleep 0.3; echo late", std::nullopt), "late\n");
}

// A JVM out of memory: GetStringUTFChars gives null and leaves an
// OutOfMemoryError pending, after which no JNI call but releases may follow,
// nothing may be done, and the error must reach the caller.
TEST_F(TestSupportJni, StringsTheJvmCannotProvideStopTheCallWithTheErrorPending) {
    const std::string pattern = (dir / "oom-%d").string();
    const fs::path ran = dir / "ran";
    const std::string command = "[debug]touch '" + ran.string() + "'";
    struct Case {
        const char* what;
        int succeeding;  // GetStringUTFChars calls that succeed before the failing one
        void (*call)(TestSupportJni&, const std::string& pattern, const std::string& command);
    };
    const Case cases[] = {
        {"forkSet, pattern", 0,
         [](TestSupportJni& t, const std::string& p, const std::string&) {
             Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(t.env, nullptr, 1, t.str(p), t.str("i"));
         }},
        {"forkSet, info", 1,
         [](TestSupportJni& t, const std::string& p, const std::string&) {
             Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(t.env, nullptr, 1, t.str(p), t.str("i"));
         }},
        {"forkInfo, pattern", 0,
         [](TestSupportJni& t, const std::string& p, const std::string&) {
             EXPECT_EQ(Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkInfo(t.env, nullptr, 1, t.str(p)),
                       nullptr);
         }},
        {"forkStop, pattern", 0,
         [](TestSupportJni& t, const std::string& p, const std::string&) {
             Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(t.env, nullptr, 1, t.str(p));
         }},
        {"execCommand, command", 0,
         [](TestSupportJni& t, const std::string&, const std::string& c) {
             Java_javapinlarktestsupport_GPIOTestSupport_wrapperExecCommand(t.env, nullptr, t.str(c), t.str("m"));
         }},
        {"execCommand, message", 1,
         [](TestSupportJni& t, const std::string&, const std::string& c) {
             Java_javapinlarktestsupport_GPIOTestSupport_wrapperExecCommand(t.env, nullptr, t.str(c), t.str("m"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "oom-1", std::to_string(getpid()) + "\nkept\n");
        const int pendingCalls = vm().pendingExceptionCalls();
        const int created = vm().stringsCreated();

        vm().failStringChars(c.succeeding);
        c.call(*this, pattern, command);

        EXPECT_TRUE(vm().exceptionPending()) << "the OutOfMemoryError was lost";
        vm().clearException();
        EXPECT_EQ(vm().pendingExceptionCalls(), pendingCalls) << "JNI called with the error pending";
        EXPECT_EQ(vm().stringsCreated(), created);
        EXPECT_FALSE(hasUnwaitedChild()) << "forked";
        EXPECT_FALSE(fs::exists(ran)) << "ran the command";
        EXPECT_EQ(readFile(dir / "oom-1"), std::to_string(getpid()) + "\nkept\n");
    }
    vm().failStringChars(-1);
}

}  // namespace
