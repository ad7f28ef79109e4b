// Interrupt registration and forwarding of javapinlark.GPIOAccess: the
// library reports interrupts to gpioAccessIrqHandlerFunc on a thread of its
// own, which calls the static Java method irqHandlerMethod(int, int) of the
// class that registered last.
#include "javapinlark_GPIOAccess.h"
#include "javapinlark_NativeLibrary.h"

#include "ForkGate.h"
#include "GPIOAccess.h"
#include "IrqTarget.h"
#include "JavaPinlark.h"
#include "LastResult.h"

extern "C" JNIEXPORT void JNICALL Java_javapinlark_GPIOAccess_wrapperSetIRQ(JNIEnv* env, jclass cls,
                                                                           jint pin, jint type,
                                                                           jint setting) {
    // Before setIrq: an interrupt reported while it runs already finds its target.
    pinlark::binding::setIrqTarget(env, cls);
    GPIOAccess::setIrq(pin, static_cast<GPIO_Irq_Type>(type), gpioAccessIrqHandlerFunc,
                       static_cast<long>(setting));
    pinlark::binding::storeLastResult(GPIOAccess::getLastResult());
}

// Read by `pins check` and the benchmarks: a refused interrupt leaves no
// other trace.
extern "C" JNIEXPORT jlong JNICALL Java_javapinlark_NativeLibrary_wrapperGetRefusedIrqCount(JNIEnv*, jclass) {
    return static_cast<jlong>(pinlark::binding::forkgate::refusedPasses());
}

void gpioAccessIrqHandlerFunc(int pin, GPIO_Irq_Type type) {
    pinlark::binding::IrqTargetUse use;
    if (!pinlark::binding::enterIrqTarget(use)) return;
    JNIEnv* env = use.env;
    jclass cls = use.cls;

    // Looked up on every interrupt, so a class replaced by a later
    // registration, or one without the method, is always seen as it is now.
    jmethodID method = env->GetStaticMethodID(cls, "irqHandlerMethod", "(II)V");
    if (method != nullptr) {
        env->CallStaticVoidMethod(cls, method, static_cast<jint>(pin), static_cast<jint>(type));
    }
    // A failed lookup or a throwing handler must not poison the next interrupt
    // on this thread, which never returns to Java to have it thrown.
    if (env->ExceptionCheck()) env->ExceptionClear();
    pinlark::binding::leaveIrqTarget(use);
}
