// JNI bodies of javapinlark.GPIOAccess's pin calls. Each one hands its
// arguments to one GPIOAccess member; a recording call then copies the
// library's result code into lastResult, a forwarding call returns the
// library's answer untouched and leaves lastResult alone.
#include "javapinlark_GPIOAccess.h"  // generated from the Java class: keeps names and types in step

#include "GPIOAccess.h"
#include "LastResult.h"

int lastResult = 0;

namespace {

using pinlark::binding::storeLastResult;

void recordResult() { storeLastResult(GPIOAccess::getLastResult()); }

// The boolean's byte (0 or 1 from Java) is the direction's numeric value.
GPIO_Direction toDirection(jboolean direction) { return static_cast<GPIO_Direction>(direction); }

// Only the low byte of the library's direction reaches Java: 256 is false.
jboolean fromDirection(GPIO_Direction direction) {
    return static_cast<jboolean>(static_cast<int>(direction) & 0xFF);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperSetDirection(JNIEnv*, jclass, jint pin,
                                                                       jboolean direction) {
    GPIOAccess::setDirection(pin, toDirection(direction));
    recordResult();
}

JNIEXPORT jboolean JNICALL Java_javapinlark_GPIOAccess_wrapperGetDirection(JNIEnv*, jclass, jint pin) {
    const GPIO_Direction direction = GPIOAccess::getDirection(pin);
    recordResult();
    return fromDirection(direction);
}

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperSet(JNIEnv*, jclass, jint pin, jint value) {
    GPIOAccess::set(pin, value);
    recordResult();
}

JNIEXPORT jint JNICALL Java_javapinlark_GPIOAccess_wrapperGet(JNIEnv*, jclass, jint pin) {
    const int value = GPIOAccess::get(pin);
    recordResult();
    return value;
}

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperSetPWM(JNIEnv*, jclass, jint pin, jint first,
                                                                 jint second) {
    GPIOAccess::setPWM(pin, first, second);
    recordResult();
}

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperStartPWM(JNIEnv*, jclass, jint pin) {
    GPIOAccess::startPWM(pin);
    recordResult();
}

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperStopPWM(JNIEnv*, jclass, jint pin) {
    GPIOAccess::stopPWM(pin);
    recordResult();
}

JNIEXPORT jint JNICALL Java_javapinlark_GPIOAccess_wrapperGetPWMFreq(JNIEnv*, jclass, jint pin) {
    return GPIOAccess::getPWMFreq(pin);
}

JNIEXPORT jint JNICALL Java_javapinlark_GPIOAccess_wrapperGetPWMDuty(JNIEnv*, jclass, jint pin) {
    return GPIOAccess::getPWMDuty(pin);
}

// Spelled "wrappet": the Java class declares it so, and the JVM binds by exact name.
JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrappetResetIRQ(JNIEnv*, jclass, jint pin) {
    GPIOAccess::resetIrq(pin);
    recordResult();
}

JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperEnableIRQ(JNIEnv*, jclass, jint pin,
                                                                    jboolean enable) {
    GPIOAccess::enableIrq(pin, enable != JNI_FALSE);
    recordResult();
}

JNIEXPORT jboolean JNICALL Java_javapinlark_GPIOAccess_wrapperIRQEnabled(JNIEnv*, jclass, jint pin) {
    return GPIOAccess::irqEnabled(pin);
}

JNIEXPORT jint JNICALL Java_javapinlark_GPIOAccess_wrapperGetIRQType(JNIEnv*, jclass, jint pin) {
    const GPIO_Irq_Type type = GPIOAccess::getIrqType(pin);
    recordResult();
    return static_cast<jint>(type);
}

JNIEXPORT jboolean JNICALL Java_javapinlark_GPIOAccess_wrapperIsPWMRunning(JNIEnv*, jclass, jint pin) {
    return GPIOAccess::isPWMRunning(pin);
}

JNIEXPORT jboolean JNICALL Java_javapinlark_GPIOAccess_wrapperIsPinUsable(JNIEnv*, jclass, jint pin) {
    return GPIOAccess::isPinUsable(pin);
}

JNIEXPORT jboolean JNICALL Java_javapinlark_GPIOAccess_wrapperIsAccessOk(JNIEnv*, jclass) {
    return GPIOAccess::isAccessOk();
}

JNIEXPORT jint JNICALL Java_javapinlark_GPIOAccess_wrapperGetLastResult(JNIEnv*, jclass) {
    return pinlark::binding::loadLastResult();
}

}  // extern "C"
