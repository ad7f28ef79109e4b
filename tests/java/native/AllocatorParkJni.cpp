// A thread of the JVM parked inside free(), lock held, at the next fork
// (tests/native/AllocatorPark.h): what a JVM child of wrapperForkSet meets
// when one of the JVM's threads is inside the allocator at the fork.
#include "AllocatorPark.h"
#include "javapinlarktestsupport_AllocatorPark.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

allocatorpark::ThreadParkedInFree* park = nullptr;
int reportFd = -1;

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL Java_javapinlarktestsupport_AllocatorPark_armForNextFork(JNIEnv* env, jclass,
                                                                                               jstring report) {
    if (park != nullptr) return JNI_FALSE;
    const char* path = env->GetStringUTFChars(report, nullptr);
    if (path == nullptr) return JNI_FALSE;
    reportFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    env->ReleaseStringUTFChars(report, path);
    if (reportFd < 0) return JNI_FALSE;
    park = new allocatorpark::ThreadParkedInFree;
    if (!park->ready()) {
        delete park;
        park = nullptr;
        close(reportFd);
        return JNI_FALSE;
    }
    park->reportChildTo(reportFd);
    return JNI_TRUE;
}

extern "C" JNIEXPORT jboolean JNICALL Java_javapinlarktestsupport_AllocatorPark_end(JNIEnv*, jclass) {
    if (park == nullptr) return JNI_FALSE;
    const bool parked = park->wasParked();
    delete park;  // waits for the thread to finish its free()
    park = nullptr;
    close(reportFd);
    return parked ? JNI_TRUE : JNI_FALSE;
}
