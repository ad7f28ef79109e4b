// What a JVM cannot hand the binding: boolean bytes other than 0 and 1, raw
// library values, and registrations from arbitrary classes, with the JNI
// bookkeeping of interrupt forwarding checked on a fake JVM.
#include "FakeJni.h"
#include "JavaPinlark.h"
#include "javapinlark_GPIOAccess.h"
#include "SimulatedBoard.h"

#include <gtest/gtest.h>


namespace {

using pinlarksim::Op;

constexpr int kInputPin = 5;
constexpr int kOutputPin = 6;

// Tests index the recorded upcalls from 0, so SetUp has to empty them. The attach and detach
// counts are not taken from zero: tests that need them read a starting value and check the
// difference.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pinlarksim::reset();
        env = fakejni::Vm::instance().attachCurrentAsJavaThread();
        fakejni::Vm::instance().clearUpcalls();
    }
    void TearDown() override { pinlarksim::reset(); }

    JNIEnv* env = nullptr;
};

// Of these bytes, 2 and 0x80 have a clear low bit and three differ from JNI_TRUE, so neither a bit
// test nor a comparison with 1 would pass. The library must receive exactly 1 for each.
TEST_F(BindingTest, AnyNonzeroBooleanByteEnablesTheInterrupt) {
    Java_javapinlark_GPIOAccess_wrapperSetIRQ(env, nullptr, kInputPin, GPIO_IRQ_RISING, 0);
    for (jboolean byte : {jboolean{1}, jboolean{2}, jboolean{0x80}, jboolean{0xFF}}) {
        // Switched off before each byte; otherwise the enabled state left by the previous round
        // would satisfy the check.
        Java_javapinlark_GPIOAccess_wrapperEnableIRQ(env, nullptr, kInputPin, JNI_FALSE);
        Java_javapinlark_GPIOAccess_wrapperEnableIRQ(env, nullptr, kInputPin, byte);
        EXPECT_EQ(pinlarksim::lastCall().args[0], 1) << "byte " << int(byte);
        EXPECT_TRUE(Java_javapinlark_GPIOAccess_wrapperIRQEnabled(env, nullptr, kInputPin));
    }
}

// Unlike the enable flag, the direction is not reduced to 0 or 1: a 2 must arrive as 2, so that
// the library itself can reject it.
TEST_F(BindingTest, DirectionByteReachesTheLibraryAsItsNumericValue) {
    for (jboolean byte : {jboolean{0}, jboolean{1}, jboolean{2}}) {
        Java_javapinlark_GPIOAccess_wrapperSetDirection(env, nullptr, kOutputPin, byte);
        EXPECT_EQ(pinlarksim::lastCall().op, Op::SetDirection);
        EXPECT_EQ(pinlarksim::lastCall().args[0], byte);
    }
    // Reflects the loop's last call, so 2 must stay at the end of the list.
    EXPECT_EQ(lastResult, pinlarksim::kBadArgument);  // 2 is no direction of this board
}

TEST_F(BindingTest, DirectionKeepsOnlyItsLowByte) {
    struct Case {
        long raw;
        jboolean expected;
    };
    // 256 is 0x100, whose low byte is 0, so a nonzero raw value can come back as 0. -1 has all
    // bits set and gives 0xFF.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{256, 0}, Case{257, 1}, Case{0x1FF, 0xFF}, Case{-1, 0xFF}}) {
        pinlarksim::forceReturn(Op::GetDirection, c.raw);
        EXPECT_EQ(Java_javapinlark_GPIOAccess_wrapperGetDirection(env, nullptr, kInputPin), c.expected)
            << "raw " << c.raw;
    }
}

// Where long is wider than jint, -1 must still arrive as -1 and not as 4294967295. The two limits
// cover the whole jint range.
TEST_F(BindingTest, SettingReachesTheLibraryAsSignExtendedLong) {
    for (jint setting : {jint{-1}, jint{0}, jint{250}, INT32_MIN, INT32_MAX}) {
        Java_javapinlark_GPIOAccess_wrapperSetIRQ(env, nullptr, kInputPin, GPIO_IRQ_BOTH, setting);
        const pinlarksim::Call call = pinlarksim::lastCall();
        ASSERT_EQ(call.op, Op::SetIrq);
        EXPECT_EQ(call.args[0], GPIO_IRQ_BOTH);
        EXPECT_EQ(call.args[1], static_cast<long>(setting));
    }
}

// Each value is too wide for 16 bits, so narrowing on the way would show: 0x12345 would come back
// as 0x2345.
TEST_F(BindingTest, QueriesHandBackTheWholeLibraryValue) {
    pinlarksim::forceReturn(Op::Get, -123456);
    pinlarksim::forceReturn(Op::GetIrqType, 0x12345);
    pinlarksim::forceReturn(Op::GetPWMFreq, 1 << 30);
    EXPECT_EQ(Java_javapinlark_GPIOAccess_wrapperGet(env, nullptr, kInputPin), -123456);
    EXPECT_EQ(Java_javapinlark_GPIOAccess_wrapperGetIRQType(env, nullptr, kInputPin), 0x12345);
    EXPECT_EQ(Java_javapinlark_GPIOAccess_wrapperGetPWMFreq(env, nullptr, kInputPin), 1 << 30);
}

// Interrupt forwarding on the fake JVM.

class ForwardingTest : public BindingTest {
protected:
    // Waits for the board to go idle, so the upcall is recorded before the test reads the list or
    // registers another class. A failed ASSERT here leaves only this helper, not the calling test.
    void fire(int pin, GPIO_Irq_Type type) {
        ASSERT_TRUE(pinlarksim::fireIrq(pin, type));
        ASSERT_TRUE(pinlarksim::waitIdle(5000));
    }
    void registerFrom(const fakejni::FakeClass& cls, int pin) {
        jclass local = vm().localRef(cls);
        Java_javapinlark_GPIOAccess_wrapperSetIRQ(env, local, pin, GPIO_IRQ_BOTH, -1);
        // From here on the binding can reach the class only through a reference it made itself.
        env->DeleteLocalRef(local);  // what the JVM does when the native returns
    }
    static fakejni::Vm& vm() { return fakejni::Vm::instance(); }

    // Upcalls are matched to these objects by address, not by name.
    fakejni::FakeClass first{"First"};
    fakejni::FakeClass second{"Second"};
};

// The target is shared by all pins: second registers only pin 8, yet pin 7's next interrupt goes
// to it as well.
TEST_F(ForwardingTest, LatestRegisteringClassReceivesEveryPinsInterrupts) {
    registerFrom(first, 7);
    fire(7, GPIO_IRQ_FALLING);
    registerFrom(second, 8);
    fire(7, GPIO_IRQ_RISING);
    fire(8, GPIO_IRQ_FALLING);

    const auto calls = vm().upcalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].cls, &first);
    EXPECT_EQ(calls[0].pin, 7);
    EXPECT_EQ(calls[0].type, GPIO_IRQ_FALLING);
    EXPECT_EQ(calls[1].cls, &second);
    EXPECT_EQ(calls[1].pin, 7);
    EXPECT_EQ(calls[1].type, GPIO_IRQ_RISING);
    EXPECT_EQ(calls[2].cls, &second);
    EXPECT_EQ(calls[2].pin, 8);
}

TEST_F(ForwardingTest, ReferencesBalanceAndNoExceptionIsLeftPending) {
    // The first flag says whether the class has the handler method, the second whether that method
    // throws.
    fakejni::FakeClass noHandler{"NoHandler", false};
    fakejni::FakeClass throwing{"Throwing", true, true};

    const int localsBefore = vm().liveLocalRefs();
    // Five registrations with two interrupts each make 10, less the 2 for noHandler: 8 upcalls. As
    // noHandler comes first, the list begins with the two of throwing.
    for (const fakejni::FakeClass* cls : {&noHandler, &throwing, &first, &second, &first}) {
        registerFrom(*cls, 9);
        fire(9, GPIO_IRQ_RISING);
        fire(9, GPIO_IRQ_FALLING);
    }
    EXPECT_EQ(vm().liveLocalRefs(), localsBefore);
    // The class of the latest registration, and the board thread's own copy.
    EXPECT_EQ(vm().liveGlobalRefs(), 2);
    // Once that thread has ended, only the target stays referenced.
    pinlarksim::endIrqThread();
    EXPECT_EQ(vm().liveGlobalRefs(), 1);
    EXPECT_EQ(vm().pendingExceptionCalls(), 0);
    EXPECT_EQ(vm().misuses(), 0);

    const auto calls = vm().upcalls();
    ASSERT_EQ(calls.size(), 8u);  // nothing for the class without the method
    EXPECT_EQ(calls[0].cls, &throwing);
    EXPECT_EQ(calls[1].cls, &throwing);  // the throw did not break the next interrupt
}

TEST_F(ForwardingTest, InterruptThreadIsAttachedOnceAsDaemonAndDetachedWhenItEnds) {
    registerFrom(first, 10);
    pinlarksim::endIrqThread();  // start from a board thread we have not seen
    // Counts are taken after the old thread has ended, so its detach does not enter the
    // differences below.
    const int attachesBefore = vm().attaches();
    const int daemonBefore = vm().daemonAttaches();
    const int detachesBefore = vm().detaches();

    for (int i = 0; i < 5; ++i) fire(10, GPIO_IRQ_RISING);
    EXPECT_EQ(vm().attaches() - attachesBefore, 1);
    EXPECT_EQ(vm().daemonAttaches() - daemonBefore, 1);

    pinlarksim::endIrqThread();
    EXPECT_EQ(vm().detaches() - detachesBefore, 1);
    EXPECT_EQ(vm().upcalls().size(), 5u);
}

TEST_F(ForwardingTest, HandlerCalledOnAJavaThreadUsesThatThreadsEnv) {
    registerFrom(first, 11);
    const int attachesBefore = vm().attaches();
    // Runs on the test's own thread, which SetUp attached, so the upcall is recorded on return and
    // no wait for the board is needed.
    gpioAccessIrqHandlerFunc(11, GPIO_IRQ_FALLING);  // as a library that reports synchronously
    EXPECT_EQ(vm().attaches(), attachesBefore);
    ASSERT_EQ(vm().upcalls().size(), 1u);
    EXPECT_EQ(vm().upcalls()[0].type, GPIO_IRQ_FALLING);
}

}  // namespace
