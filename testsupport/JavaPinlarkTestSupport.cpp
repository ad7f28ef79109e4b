// JNI bodies of javapinlarktestsupport.GPIOTestSupport. They only move
// strings in and out of the JVM and make the system calls; names, record
// contents, text and shell lines come from the core.
#include "javapinlarktestsupport_GPIOTestSupport.h"  // generated: keeps names and types in step

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "RecordFile.h"
#include "RecordName.h"
#include "ShellLine.h"

namespace {

namespace ts = pinlark::testsupport;

// A jstring's modified UTF-8 chars for the length of a call. get() is null
// for a null jstring and when the JVM could not provide them; failed() tells
// the second apart, since the JVM has an OutOfMemoryError pending then.
class Utf8Chars {
public:
    Utf8Chars(JNIEnv* env, jstring string)
        : env_(env), string_(string),
          chars_(string == nullptr ? nullptr : env->GetStringUTFChars(string, nullptr)),
          failed_(string != nullptr && chars_ == nullptr) {}
    Utf8Chars(const Utf8Chars&) = delete;
    Utf8Chars& operator=(const Utf8Chars&) = delete;
    ~Utf8Chars() { release(); }

    const char* get() const { return chars_; }
    bool failed() const { return failed_; }

    void release() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
        chars_ = nullptr;
    }

private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_;
    bool failed_;
};

// A forked HotSpot child inherits a SIGTERM handler that only wakes the
// JVM's signal dispatcher thread, which the child does not have: SIGTERM
// would be lost on it and wrapperForkStop could not end it. So the child
// gets the default action back. The parent may send SIGTERM as soon as
// fork returns, before the child has run at all; SIGTERM stays blocked
// across the fork so that such a signal waits in the child until then.
pid_t forkWithDefaultSigterm() {
    sigset_t sigterm;
    sigemptyset(&sigterm);
    sigaddset(&sigterm, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &sigterm, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &sigterm, nullptr);
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

void writeRecord(const std::string& name, int pid, const char* info) {
    const std::string bytes = ts::recordBytes(pid, info == nullptr ? "" : info);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A record that cannot be written only means the child cannot be
    // found later; the fork's result is still the caller's.
}

int forkAndRecord(jint id, const Utf8Chars& pattern, const Utf8Chars& info) {
    if (info.failed()) return -1;
    const std::optional<std::string> name = ts::recordName(pattern.get(), id);
    if (!name) return -1;
    const pid_t pid = forkWithDefaultSigterm();
    if (pid == 0) return 0;  // the child writes nothing
    writeRecord(*name, pid, info.get());
    return pid;
}

// Records are regular files that wrapperForkSet wrote. Anything else under
// a record's name (a device, a FIFO, a directory) is neither read, which
// could block, nor removed, which as root could delete a device node.
bool isRecordFile(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string forkInfo(jint id, const Utf8Chars& pattern) {
    const std::optional<std::string> name = ts::recordName(pattern.get(), id);
    if (!name || !isRecordFile(*name)) return "";
    std::ifstream record(*name, std::ios::binary);
    if (!record.is_open()) return "";
    ts::RecordLineReader reader(record);
    const int pid = ts::parseRecordNumber(reader.readLine());
    if (kill(pid, 0) != 0) return "";
    return ts::forkInfoText(pid, reader.readLine());
}

void forkStop(jint id, const Utf8Chars& pattern) {
    const std::optional<std::string> name = ts::recordName(pattern.get(), id);
    if (!name || !isRecordFile(*name)) return;
    {
        std::ifstream record(*name, std::ios::binary);
        if (!record.is_open()) return;
        if (const std::optional<int> pid = ts::recordedChildPid(record)) kill(*pid, SIGTERM);
    }
    unlink(name->c_str());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(JNIEnv* env, jclass,
                                                                                  jint id, jstring jpattern,
                                                                                  jstring jinfo) {
    Utf8Chars pattern(env, jpattern);
    // After a failure only releases may follow: the second string is not asked for.
    Utf8Chars info(env, pattern.failed() ? nullptr : jinfo);
    const int result = forkAndRecord(id, pattern, info);
    pattern.release();
    info.release();
    return result;
}

JNIEXPORT void JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(JNIEnv* env, jclass,
                                                                                   jint id, jstring jpattern) {
    const Utf8Chars pattern(env, jpattern);
    forkStop(id, pattern);
}

JNIEXPORT jstring JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkInfo(JNIEnv* env, jclass,
                                                                                      jint id, jstring jpattern) {
    Utf8Chars pattern(env, jpattern);
    // With an OutOfMemoryError pending no JNI call may follow; the caller
    // gets the exception, not a value.
    if (pattern.failed()) return nullptr;
    const std::string text = forkInfo(id, pattern);
    pattern.release();
    return env->NewStringUTF(text.c_str());
}

JNIEXPORT void JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperExecCommand(JNIEnv* env, jclass,
                                                                                      jstring jcommand,
                                                                                      jstring jmessage) {
    Utf8Chars command(env, jcommand);
    Utf8Chars message(env, command.failed() ? nullptr : jmessage);
    if (!command.failed() && !message.failed()) {
        if (const std::optional<std::string> line = ts::shellLine(command.get(), message.get())) {
            const int status = std::system(line->c_str());
            static_cast<void>(status);  // what the command made of it is its own affair
        }
    }
    command.release();
    message.release();
}

}  // extern "C"
