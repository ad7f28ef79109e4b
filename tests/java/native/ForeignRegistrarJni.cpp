// Calls the binding's interrupt registration with a class of the test's
// choosing, as the JVM would for another class declaring the same native.
#include "javapinlarktest_ForeignRegistrar.h"

#include "javapinlark_GPIOAccess.h"

extern "C" JNIEXPORT void JNICALL Java_javapinlarktest_ForeignRegistrar_registerIrq(
    JNIEnv* env, jclass, jclass target, jint pin, jint type, jint setting) {
    Java_javapinlark_GPIOAccess_wrapperSetIRQ(env, target, pin, type, setting);
}
