// JNI side of pinlarksim.SimulatedBoard. The generated header makes a native
// whose Java signature drifted a compile error; the asserts do the same for
// the constants. No native here throws: odd arguments get neutral answers.
#include "SimulatedBoard.h"
#include "pinlarksim_SimulatedBoard.h"

#include <climits>

namespace {

using namespace pinlarksim;

// SAME(OP_GET, Op::Get) asserts that pinlarksim_SimulatedBoard_OP_GET equals
// static_cast<int>(Op::Get), with "OP_GET" as the message. The cast is needed because a scoped
// enum does not compare with an int.
#define SAME(javaName, value) \
    static_assert(pinlarksim_SimulatedBoard_##javaName == static_cast<int>(value), #javaName)

SAME(PIN_COUNT, kPinCount);
SAME(OK, kOk);
SAME(BAD_PIN, kBadPin);
SAME(PIN_UNUSABLE, kPinUnusable);
SAME(WRONG_DIRECTION, kWrongDirection);
SAME(BAD_ARGUMENT, kBadArgument);
SAME(NOT_CONFIGURED, kNotConfigured);
SAME(BUSY, kBusy);
SAME(NO_ACCESS, kNoAccess);
// Ops cross the boundary as plain ints and are cast straight to Op, so a shifted number would
// silently address another operation.
SAME(OP_SET_DIRECTION, Op::SetDirection);
SAME(OP_GET_DIRECTION, Op::GetDirection);
SAME(OP_SET, Op::Set);
SAME(OP_GET, Op::Get);
SAME(OP_SET_PWM, Op::SetPWM);
SAME(OP_START_PWM, Op::StartPWM);
SAME(OP_STOP_PWM, Op::StopPWM);
SAME(OP_GET_PWM_FREQ, Op::GetPWMFreq);
SAME(OP_GET_PWM_DUTY, Op::GetPWMDuty);
SAME(OP_IS_PWM_RUNNING, Op::IsPWMRunning);
SAME(OP_SET_IRQ, Op::SetIrq);
SAME(OP_RESET_IRQ, Op::ResetIrq);
SAME(OP_ENABLE_IRQ, Op::EnableIrq);
SAME(OP_IRQ_ENABLED, Op::IrqEnabled);
SAME(OP_GET_IRQ_TYPE, Op::GetIrqType);
SAME(OP_IS_PIN_USABLE, Op::IsPinUsable);
SAME(OP_IS_ACCESS_OK, Op::IsAccessOk);
SAME(OP_GET_LAST_RESULT, Op::GetLastResult);
// Java needs this one too: it is the op that lastCall() reports after a reset, when no call has
// been recorded.
SAME(OP_COUNT, Op::Count);
SAME(DIR_INPUT, GPIO_DIR_INPUT);
SAME(DIR_OUTPUT, GPIO_DIR_OUTPUT);
SAME(IRQ_NONE, GPIO_IRQ_NONE);
// The fire natives cast a Java int to GPIO_Irq_Type without translating it, so they depend on
// these values being equal.
SAME(IRQ_RISING, GPIO_IRQ_RISING);
SAME(IRQ_FALLING, GPIO_IRQ_FALLING);
SAME(IRQ_BOTH, GPIO_IRQ_BOTH);
// These are mask bits: setFaults() and faults() pass the combined mask through unchanged, so each
// bit must mean the same on both sides.
SAME(FAULT_DROP_IRQS, kFaultDropIrqs);
SAME(FAULT_WRONG_RESULT, kFaultWrongResult);
SAME(FAULT_NOT_FORK_SAFE, kFaultNotForkSafe);
SAME(FAULT_HANDLER_ON_CALLER, kFaultHandlerOnCaller);
SAME(FAULT_WRONG_TYPES, kFaultWrongTypes);
SAME(FAULT_CHILD_HANDLER_BLOCKS, kFaultChildHandlerBlocks);
SAME(FAULT_DROP_AND_DUPLICATE, kFaultDropAndDuplicate);

#undef SAME

// jlong is wider than long on the 32-bit board: counts saturate, raw values
// wrap like the C++ conversion the board applies to them anyway.
long clampToLong(jlong v) {
    // With a 32-bit long, 3000000000 becomes 2147483647. A plain cast would typically give
    // -1294967296, which fireIrqBurst() refuses as not positive.
    if (v > LONG_MAX) return LONG_MAX;
    // Keeps a negative count negative: -4294967295 would otherwise wrap to 1 on a 32-bit long and
    // fire one interrupt. Where long has 64 bits, neither comparison is ever true.
    if (v < LONG_MIN) return LONG_MIN;
    return static_cast<long>(v);
}

jboolean toJava(bool b) { return b ? JNI_TRUE : JNI_FALSE; }

// Paths are bytes; text that is not ASCII gets "?" in its place.
jstring asciiString(JNIEnv* env, const char* text) {
    // Compared as unsigned because char may be signed, in which case a byte such as 0xC3 is
    // negative and would never reach 0x80. One such byte replaces the whole text, not just itself.
    for (const char* c = text; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) return env->NewStringUTF("?");
    }
    // NewStringUTF expects modified UTF-8, which is identical to ASCII for the bytes that get this
    // far. An empty text gives an empty Java string, not null.
    return env->NewStringUTF(text);
}

}  // namespace

extern "C" {

// The unqualified names in these natives resolve to the pinlarksim functions through the using
// directive in the unnamed namespace above.
JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_reset(JNIEnv*, jclass) { reset(); }

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_isReserved(JNIEnv*, jclass, jint pin) {
    return toJava(isReserved(pin));
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_driveInput(JNIEnv*, jclass, jint pin,
                                                                     jint level) {
    return toJava(driveInput(pin, level));
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_fireIrq(JNIEnv*, jclass, jint pin,
                                                                  jint type) {
    return toJava(fireIrq(pin, static_cast<GPIO_Irq_Type>(type)));
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_fireIrqBurst(JNIEnv*, jclass, jint pin,
                                                                       jint type, jlong count) {
    return toJava(fireIrqBurst(pin, static_cast<GPIO_Irq_Type>(type), clampToLong(count)));
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_fireIrqBurstOn(JNIEnv*, jclass, jint threads,
                                                                      jint pin, jint type,
                                                                      jlong countEach) {
    // The -1 for bad arguments passes through as it is, so a Java caller must tell it apart from a
    // count of 0, where no report reached a handler.
    return fireIrqBurstOn(threads, pin, static_cast<GPIO_Irq_Type>(type), clampToLong(countEach));
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_waitIdle(JNIEnv*, jclass,
                                                                   jint timeoutMs) {
    // The calling Java thread stays inside native code for the whole wait, which has no limit when
    // timeoutMs is negative.
    return toJava(waitIdle(timeoutMs));
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_deliveredIrqs(JNIEnv*, jclass) {
    return deliveredIrqs();
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_irqThreadId(JNIEnv*, jclass) {
    return irqThreadId();
}

JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_endIrqThread(JNIEnv*, jclass) {
    endIrqThread();
}

JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_forceReturn(JNIEnv*, jclass, jint op,
                                                                  jlong raw) {
    // Raw values are cast, not clamped: with a 32-bit long, 4294967297 arrives as 1, where
    // clamping would make it 2147483647. An op outside the valid range is ignored by
    // forceReturn().
    forceReturn(static_cast<Op>(op), static_cast<long>(raw));
}

JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_clearForced(JNIEnv*, jclass) {
    clearForced();
}

JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_setFailure(JNIEnv*, jclass, jint code) {
    setFailure(code);
}

JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_setAccessOk(JNIEnv*, jclass, jboolean ok) {
    setAccessOk(ok != JNI_FALSE);
}

JNIEXPORT jint JNICALL Java_pinlarksim_SimulatedBoard_lastCallOp(JNIEnv*, jclass) {
    // This and the next two natives each take a fresh copy of the last call, so values read one
    // after another can come from different calls if the board is used in between. The array
    // version below takes one copy for all five.
    return static_cast<jint>(lastCall().op);
}

JNIEXPORT jint JNICALL Java_pinlarksim_SimulatedBoard_lastCallPin(JNIEnv*, jclass) {
    return lastCall().pin;
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_lastCallArg(JNIEnv*, jclass, jint index) {
    // The record holds three arguments; another index answers 0, which looks the same as an
    // argument that was 0.
    if (index < 0 || index > 2) return 0;
    return lastCall().args[index];
}

JNIEXPORT jlongArray JNICALL Java_pinlarksim_SimulatedBoard_lastCall(JNIEnv* env, jclass) {
    const Call c = lastCall();
    // The order is op, pin, then the three arguments, and Java code reads them by position. After
    // a reset the array is OP_COUNT, -1, 0, 0, 0.
    const jlong values[5] = {static_cast<jlong>(c.op), c.pin, c.args[0], c.args[1], c.args[2]};
    jlongArray array = env->NewLongArray(5);
    if (array == nullptr) return nullptr;  // OutOfMemoryError is pending
    env->SetLongArrayRegion(array, 0, 5, values);
    return array;
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_callCount(JNIEnv*, jclass, jint op) {
    // An op number out of range comes back as -1, since callCount() checks it before using it as
    // an index.
    return callCount(static_cast<Op>(op));
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_irqDebounceUs(JNIEnv*, jclass, jint pin) {
    return irqDebounceUs(pin);
}

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_lostEdges(JNIEnv*, jclass) {
    return lostEdges();
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_wire(JNIEnv*, jclass, jint out, jint in) {
    return toJava(wire(out, in));
}

JNIEXPORT jboolean JNICALL Java_pinlarksim_SimulatedBoard_unwire(JNIEnv*, jclass, jint out, jint in) {
    return toJava(unwire(out, in));
}

JNIEXPORT jint JNICALL Java_pinlarksim_SimulatedBoard_wiredFrom(JNIEnv*, jclass, jint in) { return wiredFrom(in); }

JNIEXPORT jlong JNICALL Java_pinlarksim_SimulatedBoard_irqOwner(JNIEnv*, jclass, jint pin) { return irqOwner(pin); }

// Bits outside the known faults are dropped by setFaults(), so faults() may return less than was
// passed here.
JNIEXPORT void JNICALL Java_pinlarksim_SimulatedBoard_setFaults(JNIEnv*, jclass, jint mask) { setFaults(mask); }

JNIEXPORT jint JNICALL Java_pinlarksim_SimulatedBoard_faults(JNIEnv*, jclass) { return faults(); }

JNIEXPORT jstring JNICALL Java_pinlarksim_SimulatedBoard_boardFile(JNIEnv* env, jclass) {
    return asciiString(env, boardFile());
}

JNIEXPORT jstring JNICALL Java_pinlarksim_SimulatedBoard_boardFileRefusal(JNIEnv* env, jclass) {
    // The reason names the file, so a path with a byte outside ASCII turns the whole reason into
    // "?"; the full text is then found only on standard error.
    return asciiString(env, boardFileRefusal());
}

}  // extern "C"
