// JNI bodies of javapinlarktestsupport.GPIOTestSupport. They only move
// strings in and out of the JVM; the processes, records and shell lines
// are the core's.
#include "javapinlarktestsupport_GPIOTestSupport.h"  // generated: keeps names and types in step

#include <string>

#include "ProcessRecord.h"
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

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkSet(JNIEnv* env, jclass,
                                                                                  jint id, jstring jpattern,
                                                                                  jstring jinfo) {
    Utf8Chars pattern(env, jpattern);
    // After a failure only releases may follow: the second string is not asked for.
    Utf8Chars info(env, pattern.failed() ? nullptr : jinfo);
    const int result = info.failed() ? -1 : ts::forkAndRecord(pattern.get(), id, info.get());
    pattern.release();
    info.release();
    return result;
}

JNIEXPORT void JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkStop(JNIEnv* env, jclass,
                                                                                   jint id, jstring jpattern) {
    const Utf8Chars pattern(env, jpattern);
    ts::stopRecordedFork(pattern.get(), id);
}

JNIEXPORT jstring JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperForkInfo(JNIEnv* env, jclass,
                                                                                      jint id, jstring jpattern) {
    Utf8Chars pattern(env, jpattern);
    // With an OutOfMemoryError pending no JNI call may follow; the caller
    // gets the exception, not a value.
    if (pattern.failed()) return nullptr;
    const std::string text = ts::recordedForkInfo(pattern.get(), id);
    pattern.release();
    return env->NewStringUTF(text.c_str());
}

JNIEXPORT void JNICALL Java_javapinlarktestsupport_GPIOTestSupport_wrapperExecCommand(JNIEnv* env, jclass,
                                                                                      jstring jcommand,
                                                                                      jstring jmessage) {
    Utf8Chars command(env, jcommand);
    Utf8Chars message(env, command.failed() ? nullptr : jmessage);
    if (!command.failed() && !message.failed()) ts::runShellLine(command.get(), message.get());
    command.release();
    message.release();
}

}  // extern "C"
