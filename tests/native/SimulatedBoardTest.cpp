// Pin state, result codes and bookkeeping of the simulated board.
#include "BoardFixture.h"

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pinlarksim;

// A handler that does nothing: setIrq refuses a null one, and no test here raises an interrupt.
void noteIrq(int, GPIO_Irq_Type) {}

// Every GPIOAccess member that takes a pin, with the answer it gives on error
// (0 for members that return nothing).
struct PinOp {
    const char* name;
    // Answers are widened to long, so that int, bool and enum results fit one function type and
    // can be compared in one loop.
    long (*call)(int pin);
    long onError;
};

// The arguments besides the pin are in range, so they cannot be the reason for a refusal. Some
// rows are still wrong for an input pin, such as set and startPWM; where those are called on kIn,
// the expected code also shows that lost access or an injected failure is reported ahead of the
// direction.
const PinOp kPinOps[] = {
    {"setDirection", [](int p) -> long { GPIOAccess::setDirection(p, GPIO_DIR_OUTPUT); return 0; }, 0},
    {"getDirection", [](int p) -> long { return GPIOAccess::getDirection(p); }, -1},
    {"set", [](int p) -> long { GPIOAccess::set(p, 1); return 0; }, 0},
    {"get", [](int p) -> long { return GPIOAccess::get(p); }, -1},
    {"setPWM", [](int p) -> long { GPIOAccess::setPWM(p, 1000, 50); return 0; }, 0},
    {"startPWM", [](int p) -> long { GPIOAccess::startPWM(p); return 0; }, 0},
    {"stopPWM", [](int p) -> long { GPIOAccess::stopPWM(p); return 0; }, 0},
    {"getPWMFreq", [](int p) -> long { return GPIOAccess::getPWMFreq(p); }, -1},
    {"getPWMDuty", [](int p) -> long { return GPIOAccess::getPWMDuty(p); }, -1},
    {"isPWMRunning", [](int p) -> long { return GPIOAccess::isPWMRunning(p); }, 0},
    {"setIrq", [](int p) -> long { GPIOAccess::setIrq(p, GPIO_IRQ_BOTH, noteIrq, -1); return 0; }, 0},
    {"resetIrq", [](int p) -> long { GPIOAccess::resetIrq(p); return 0; }, 0},
    {"enableIrq", [](int p) -> long { GPIOAccess::enableIrq(p, true); return 0; }, 0},
    {"irqEnabled", [](int p) -> long { return GPIOAccess::irqEnabled(p); }, 0},
    {"getIrqType", [](int p) -> long { return GPIOAccess::getIrqType(p); }, GPIO_IRQ_NONE},
    {"isPinUsable", [](int p) -> long { return GPIOAccess::isPinUsable(p); }, 0},
};

// What the queries say about a pin, to show that a refused op changed nothing.
struct PinView {
    // The order matters, because view and the power-on value fill these fields by position.
    long direction, level, freq, duty, running, irqType, irqOn;
    bool operator==(const PinView& o) const {
        return direction == o.direction && level == o.level && freq == o.freq && duty == o.duty &&
               running == o.running && irqType == o.irqType && irqOn == o.irqOn;
    }
};

// Makes seven board queries, each of which sets the calling thread's result code. Check
// lastResult() before calling this, or the code of the operation under test is gone.
PinView view(int pin) {
    return {GPIOAccess::getDirection(pin), GPIOAccess::get(pin),        GPIOAccess::getPWMFreq(pin),
            GPIOAccess::getPWMDuty(pin),   GPIOAccess::isPWMRunning(pin), GPIOAccess::getIrqType(pin),
            GPIOAccess::irqEnabled(pin)};
}

using simboardErrors = BoardFixture;

TEST_F(simboardErrors, BadPinNumbersAreRefusedByEveryOp) {
    for (const PinOp& op : kPinOps) {
        // kPinCount is the first number past the valid range and -1 the last one before it; the
        // int limits catch a range check that relies on arithmetic with the pin.
        for (int pin : {-1, kPinCount, INT_MIN, INT_MAX}) {
            EXPECT_EQ(op.call(pin), op.onError) << op.name << "(" << pin << ")";
            EXPECT_EQ(lastResult(), kBadPin) << op.name << "(" << pin << ")";
        }
    }
}

TEST_F(simboardErrors, ReservedPinsAreUnusableButReportedAsSuch) {
    for (int pin = 0; pin < kPinCount; ++pin) {
        EXPECT_EQ(isReserved(pin), pin == 0 || pin == 1 || pin == 15) << pin;
        EXPECT_EQ(GPIOAccess::isPinUsable(pin), !isReserved(pin)) << pin;
        // Saying "not usable" is a successful answer, so the code is kOk even for a reserved pin.
        EXPECT_EQ(lastResult(), kOk) << pin;
    }
    for (const PinOp& op : kPinOps) {
        if (std::string(op.name) == "isPinUsable") continue;  // above
        for (int pin : {0, 1, 15}) {
            EXPECT_EQ(op.call(pin), op.onError) << op.name << "(" << pin << ")";
            EXPECT_EQ(lastResult(), kPinUnusable) << op.name << "(" << pin << ")";
        }
    }
    // The outside world cannot drive a reserved pin either.
    EXPECT_FALSE(driveInput(15, 1));
}

TEST_F(simboardErrors, LostAccessRefusesEverythingButTheAccessQuery) {
    const PinView before = view(kIn);
    setAccessOk(false);
    for (const PinOp& op : kPinOps) {
        EXPECT_EQ(op.call(kIn), op.onError) << op.name;
        EXPECT_EQ(lastResult(), kNoAccess) << op.name;
    }
    // Here false is the answer itself and not an error value, hence kOk on the next line.
    EXPECT_FALSE(GPIOAccess::isAccessOk());
    EXPECT_EQ(lastResult(), kOk);
    // Access must be back before the second view: without it the queries would give their error
    // answers, such as -1 for the direction, and the comparison would fail.
    setAccessOk(true);
    EXPECT_TRUE(GPIOAccess::isAccessOk());
    EXPECT_EQ(view(kIn), before);  // the refused setDirection/setIrq did nothing
}

TEST_F(simboardErrors, InjectedFailureReportsItsCodeFromEveryOpAndDoesNothing) {
    const PinView before = view(kIn);
    // The code is handed on as it was given, whatever the operation.
    setFailure(42);
    for (const PinOp& op : kPinOps) {
        EXPECT_EQ(op.call(kIn), op.onError) << op.name;
        EXPECT_EQ(lastResult(), 42) << op.name;
    }
    // Unlike lost access, an injected failure also makes the access query itself fail.
    EXPECT_FALSE(GPIOAccess::isAccessOk());
    EXPECT_EQ(lastResult(), 42);
    // Zero ends the injection, so the view below reads the real pin state again and its queries
    // leave kOk behind.
    setFailure(0);
    EXPECT_EQ(view(kIn), before);
    EXPECT_EQ(lastResult(), kOk);
}

// Refusals that depend on arguments or pin state; each starts from kIn an
// input and kOut an output, and must leave the pin as it was.
struct Refusal {
    const char* what;
    int pin;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*call)(int pin);
    int expected;
};

// The argument rows put one value out of range and keep the rest valid, often just past a limit:
// 1000001 Hz and a duty of 101 are refused where 1000000 and 100 are accepted. "startPWM on an
// input" has no PWM settings either, yet expects kWrongDirection, so the direction is checked
// before the configuration.
const Refusal kRefusals[] = {
    {"set on an input", kIn, [](int p) { GPIOAccess::set(p, 1); }, kWrongDirection},
    {"setPWM on an input", kIn, [](int p) { GPIOAccess::setPWM(p, 1000, 50); }, kWrongDirection},
    {"startPWM on an input", kIn, [](int p) { GPIOAccess::startPWM(p); }, kWrongDirection},
    {"setIrq on an output", kOut, [](int p) { GPIOAccess::setIrq(p, GPIO_IRQ_RISING, noteIrq, 0); }, kWrongDirection},
    {"set 2", kOut, [](int p) { GPIOAccess::set(p, 2); }, kBadArgument},
    {"set -1", kOut, [](int p) { GPIOAccess::set(p, -1); }, kBadArgument},
    {"direction 2", kIn, [](int p) { GPIOAccess::setDirection(p, static_cast<GPIO_Direction>(2)); }, kBadArgument},
    {"direction -1", kOut, [](int p) { GPIOAccess::setDirection(p, static_cast<GPIO_Direction>(-1)); }, kBadArgument},
    {"PWM 0 Hz", kOut, [](int p) { GPIOAccess::setPWM(p, 0, 50); }, kBadArgument},
    {"PWM 1000001 Hz", kOut, [](int p) { GPIOAccess::setPWM(p, 1000001, 50); }, kBadArgument},
    {"PWM negative Hz", kOut, [](int p) { GPIOAccess::setPWM(p, INT_MIN, 50); }, kBadArgument},
    {"PWM duty -1", kOut, [](int p) { GPIOAccess::setPWM(p, 1000, -1); }, kBadArgument},
    {"PWM duty 101", kOut, [](int p) { GPIOAccess::setPWM(p, 1000, 101); }, kBadArgument},
    {"IRQ type -1", kIn, [](int p) { GPIOAccess::setIrq(p, static_cast<GPIO_Irq_Type>(-1), noteIrq, 0); }, kBadArgument},
    {"IRQ type 4", kIn, [](int p) { GPIOAccess::setIrq(p, static_cast<GPIO_Irq_Type>(4), noteIrq, 0); }, kBadArgument},
    {"IRQ null handler", kIn, [](int p) { GPIOAccess::setIrq(p, GPIO_IRQ_RISING, nullptr, 0); }, kBadArgument},
    {"IRQ setting -2", kIn, [](int p) { GPIOAccess::setIrq(p, GPIO_IRQ_RISING, noteIrq, -2); }, kBadArgument},
    {"IRQ setting LONG_MIN", kIn, [](int p) { GPIOAccess::setIrq(p, GPIO_IRQ_RISING, noteIrq, LONG_MIN); }, kBadArgument},
    {"startPWM unset", kOut, [](int p) { GPIOAccess::startPWM(p); }, kNotConfigured},
    {"enableIrq unset", kIn, [](int p) { GPIOAccess::enableIrq(p, true); }, kNotConfigured},
    {"disableIrq unset", kIn, [](int p) { GPIOAccess::enableIrq(p, false); }, kNotConfigured},
};

TEST_F(simboardErrors, RefusedArgumentsAndStatesLeaveThePinAlone) {
    for (const Refusal& r : kRefusals) {
        // Rows must not depend on each other, so each starts from power-on state, where pins are
        // inputs; kOut then has to be made an output again.
        reset();
        GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
        const PinView before = view(r.pin);
        r.call(r.pin);
        // Read the code first: the view on the next line overwrites it.
        EXPECT_EQ(lastResult(), r.expected) << r.what;
        EXPECT_EQ(view(r.pin), before) << r.what;
    }
}

TEST_F(simboardErrors, LevelWriteIsBusyWhilePwmRuns) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::setPWM(kOut, 1000, 50);
    GPIOAccess::startPWM(kOut);
    GPIOAccess::set(kOut, 1);
    EXPECT_EQ(lastResult(), kBusy);
    // The refused write left the level at 0, and a running PWM does not show in the level either.
    EXPECT_EQ(GPIOAccess::get(kOut), 0);
}

TEST_F(simboardErrors, EnableAfterResetIrqIsNotConfigured) {
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, noteIrq, 0);
    // Resetting drops the registration instead of just switching it off, so there is nothing left
    // to enable.
    GPIOAccess::resetIrq(kIn);
    GPIOAccess::enableIrq(kIn, true);
    EXPECT_EQ(lastResult(), kNotConfigured);
    EXPECT_FALSE(GPIOAccess::irqEnabled(kIn));
}

TEST_F(simboardErrors, RangeLimitsAreAccepted) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    // Lowest and highest accepted frequency and duty, paired so that two calls cover the four
    // limits.
    for (auto [freq, duty] : {std::pair{1, 0}, std::pair{1000000, 100}}) {
        GPIOAccess::setPWM(kOut, freq, duty);
        EXPECT_EQ(lastResult(), kOk) << freq << "/" << duty;
        EXPECT_EQ(GPIOAccess::getPWMFreq(kOut), freq);
        EXPECT_EQ(GPIOAccess::getPWMDuty(kOut), duty);
    }
    // A setting of -1 is accepted and stored as 0, the same as an explicit 0, while LONG_MAX must
    // come back without being cut.
    for (auto [setting, stored] : {std::pair{-1L, 0L}, std::pair{0L, 0L}, std::pair{LONG_MAX, LONG_MAX}}) {
        // GPIO_IRQ_NONE is a valid type to register with, although it is also what getIrqType
        // answers on error.
        GPIOAccess::setIrq(kIn, GPIO_IRQ_NONE, noteIrq, setting);
        EXPECT_EQ(lastResult(), kOk) << setting;
        EXPECT_EQ(irqDebounceUs(kIn), stored) << setting;
    }
}

using simboardLevels = BoardFixture;

TEST_F(simboardLevels, OutputLevelsReadBack) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    EXPECT_EQ(GPIOAccess::getDirection(kOut), GPIO_DIR_OUTPUT);
    for (int level : {1, 0, 1}) {
        GPIOAccess::set(kOut, level);
        EXPECT_EQ(lastResult(), kOk);
        EXPECT_EQ(GPIOAccess::get(kOut), level);
    }
    // The last level written was 1, so a drive to 0 that got through would show in the read below.
    EXPECT_FALSE(driveInput(kOut, 0));  // nobody drives an output from outside
    EXPECT_EQ(GPIOAccess::get(kOut), 1);
}

TEST_F(simboardLevels, InputsReadWhatIsDrivenAndTheOutputLatchSurvives) {
    EXPECT_EQ(GPIOAccess::getDirection(kIn), GPIO_DIR_INPUT);
    EXPECT_EQ(GPIOAccess::get(kIn), 0);
    EXPECT_TRUE(driveInput(kIn, 1));
    EXPECT_EQ(GPIOAccess::get(kIn), 1);
    // Refused drives, by level or by pin, must leave the earlier 1 in place.
    EXPECT_FALSE(driveInput(kIn, 2));
    EXPECT_FALSE(driveInput(-1, 1));
    EXPECT_EQ(GPIOAccess::get(kIn), 1);

    // A pin holds two separate values, the level driven from outside and the output latch, and the
    // direction picks which one get returns. Here the driven level is 1 and the latch 0, so the
    // switch reads 0. Then the latch is set to 1 and the input driven to 0, and each direction
    // must still read its own value.
    GPIOAccess::setDirection(kIn, GPIO_DIR_OUTPUT);
    EXPECT_EQ(GPIOAccess::get(kIn), 0);  // latch, not the driven level
    GPIOAccess::set(kIn, 1);
    GPIOAccess::setDirection(kIn, GPIO_DIR_INPUT);
    driveInput(kIn, 0);
    EXPECT_EQ(GPIOAccess::get(kIn), 0);
    GPIOAccess::setDirection(kIn, GPIO_DIR_OUTPUT);
    EXPECT_EQ(GPIOAccess::get(kIn), 1);
}

TEST_F(simboardLevels, ResetRestoresPowerOnState) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::set(kOut, 1);
    GPIOAccess::setPWM(kOut, 10, 10);
    GPIOAccess::startPWM(kOut);
    driveInput(kIn, 1);
    GPIOAccess::setIrq(kIn, GPIO_IRQ_BOTH, noteIrq, 7);
    // This has to come last, since an injected failure would make the setup calls above do
    // nothing. It also checks that reset ends the injection: otherwise the views below would hold
    // error answers.
    setFailure(3);
    reset();
    // By position: input, level 0, frequency 0, duty 0, PWM stopped, no interrupt type, interrupt
    // off.
    const PinView powerOn{GPIO_DIR_INPUT, 0, 0, 0, 0, GPIO_IRQ_NONE, 0};
    EXPECT_EQ(view(kOut), powerOn);
    EXPECT_EQ(view(kIn), powerOn);
    // The debounce value is not part of a view, so it needs its own check.
    EXPECT_EQ(irqDebounceUs(kIn), 0);
    // An input reads the driven level, so the latch that was set to 1 can be seen to be cleared
    // only after switching to output.
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    EXPECT_EQ(GPIOAccess::get(kOut), 0);
}

using simboardPwm = BoardFixture;

TEST_F(simboardPwm, Lifecycle) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    // Settings that were never made read as 0 with kOk; it is starting without them that is
    // refused.
    EXPECT_EQ(GPIOAccess::getPWMFreq(kOut), 0);
    EXPECT_EQ(GPIOAccess::getPWMDuty(kOut), 0);
    EXPECT_EQ(lastResult(), kOk);

    GPIOAccess::setPWM(kOut, 2000, 25);
    // Configuring does not start the output; startPWM is a separate step that needs the settings
    // first.
    EXPECT_FALSE(GPIOAccess::isPWMRunning(kOut));
    GPIOAccess::startPWM(kOut);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_TRUE(GPIOAccess::isPWMRunning(kOut));

    GPIOAccess::setPWM(kOut, 500, 75);  // retuned while running
    EXPECT_TRUE(GPIOAccess::isPWMRunning(kOut));
    EXPECT_EQ(GPIOAccess::getPWMFreq(kOut), 500);
    EXPECT_EQ(GPIOAccess::getPWMDuty(kOut), 75);

    GPIOAccess::stopPWM(kOut);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_FALSE(GPIOAccess::isPWMRunning(kOut));
    // The level can be written again once the PWM has stopped; while it ran, this would be refused
    // as busy.
    GPIOAccess::set(kOut, 1);
    EXPECT_EQ(lastResult(), kOk);
    GPIOAccess::stopPWM(kOut);  // stopping a stopped pin is harmless
    EXPECT_EQ(lastResult(), kOk);
}

TEST_F(simboardPwm, SwitchingToInputStopsItButKeepsTheSettings) {
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::setPWM(kOut, 2000, 25);
    GPIOAccess::startPWM(kOut);
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);  // no change: keeps running
    EXPECT_TRUE(GPIOAccess::isPWMRunning(kOut));
    GPIOAccess::setDirection(kOut, GPIO_DIR_INPUT);
    EXPECT_FALSE(GPIOAccess::isPWMRunning(kOut));
    // The direction change clears the running state but not the frequency, which is why startPWM
    // below succeeds without another setPWM.
    EXPECT_EQ(GPIOAccess::getPWMFreq(kOut), 2000);
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    // Going back to output does not resume the PWM by itself.
    EXPECT_FALSE(GPIOAccess::isPWMRunning(kOut));
    GPIOAccess::startPWM(kOut);
    EXPECT_EQ(lastResult(), kOk);
    EXPECT_TRUE(GPIOAccess::isPWMRunning(kOut));
}

using simboardForced = BoardFixture;

TEST_F(simboardForced, QueriesAnswerTheForcedValueConverted) {
    // Gives the interrupt type query a real answer other than GPIO_IRQ_NONE, to be seen again once
    // the forced value is cleared.
    GPIOAccess::setIrq(kIn, GPIO_IRQ_RISING, noteIrq, 0);
    struct Case {
        Op op;
        long raw;
        // Takes no pin because the access query has none; the other rows fix kIn inside the
        // lambda.
        long (*query)();
        long expected;
    };
    // Raw values lie outside what the board would normally answer, so a lost or narrowed value
    // shows: 256 cut to a byte would become 0. Integer and enum answers must pass unchanged, while
    // a bool query turns 2 into 1.
    const Case cases[] = {
        {Op::GetDirection, 256, [] { return long{GPIOAccess::getDirection(kIn)}; }, 256},
        {Op::Get, -123456, [] { return long{GPIOAccess::get(kIn)}; }, -123456},
        {Op::GetPWMFreq, 1L << 30, [] { return long{GPIOAccess::getPWMFreq(kIn)}; }, 1L << 30},
        {Op::GetPWMDuty, 1000, [] { return long{GPIOAccess::getPWMDuty(kIn)}; }, 1000},
        {Op::IsPWMRunning, 2, [] { return long{GPIOAccess::isPWMRunning(kIn)}; }, 1},
        {Op::IrqEnabled, 0, [] { return long{GPIOAccess::irqEnabled(kIn)}; }, 0},
        {Op::GetIrqType, 0x12345, [] { return long{GPIOAccess::getIrqType(kIn)}; }, 0x12345},
        {Op::IsPinUsable, 0, [] { return long{GPIOAccess::isPinUsable(kIn)}; }, 0},
        {Op::IsAccessOk, 0, [] { return long{GPIOAccess::isAccessOk()}; }, 0},
    };
    for (const Case& c : cases) {
        // Taken before forcing, to prove after clearForced that the real answer was covered up and
        // not overwritten.
        const long real = c.query();
        forceReturn(c.op, c.raw);
        EXPECT_EQ(c.query(), c.expected) << int(c.op);
        EXPECT_EQ(lastResult(), kOk) << int(c.op);
        clearForced();
        EXPECT_EQ(c.query(), real) << int(c.op);
    }
}

TEST_F(simboardForced, ForcedValueStandsBesideTheRealResultCode) {
    // Forcing replaces the answer but the call is still judged as usual: get(-1) returns 9 and yet
    // records kBadPin.
    forceReturn(Op::Get, 9);
    EXPECT_EQ(GPIOAccess::get(-1), 9);
    EXPECT_EQ(lastResult(), kBadPin);

    // The result query can be forced too. That hides the stored code without replacing it, so
    // kBadPin is back after clearing.
    forceReturn(Op::GetLastResult, 123);
    EXPECT_EQ(GPIOAccess::getLastResult(), 123);
    clearForced();
    EXPECT_EQ(GPIOAccess::getLastResult(), kBadPin);
}

TEST_F(simboardForced, OpsWithoutAnAnswerAndUnknownOpsAreIgnored) {
    // set returns nothing, so there is no answer to force; the call must neither fail nor disturb
    // the real write below.
    forceReturn(Op::Set, 5);
    forceReturn(static_cast<Op>(99), 5);
    forceReturn(static_cast<Op>(-1), 5);
    GPIOAccess::setDirection(kOut, GPIO_DIR_OUTPUT);
    GPIOAccess::set(kOut, 1);
    EXPECT_EQ(GPIOAccess::get(kOut), 1);
    // -1 marks a value that names no operation, as opposed to 0 for one that was not called.
    // Op::Count is such a value too.
    EXPECT_EQ(callCount(static_cast<Op>(99)), -1);
    EXPECT_EQ(callCount(Op::Count), -1);
}

using simboardCalls = BoardFixture;

TEST_F(simboardCalls, LastCallKeepsTheArgumentsAsReceived) {
    // Before any call the record holds Op::Count and pin -1. The access query also records pin -1,
    // so the operation is what tells the two apart.
    EXPECT_EQ(lastCall().op, Op::Count);
    EXPECT_EQ(lastCall().pin, -1);
    struct Case {
        const char* what;
        void (*call)();
        Call expected;
    };
    // Arguments are recorded before they are checked or converted, so refused calls appear as
    // well: setting -1 stays -1 here although the board stores it as 0. Unused slots are 0, bools
    // are 1 or 0, and the interrupt handler is not recorded.
    const Case cases[] = {
        {"direction 2", [] { GPIOAccess::setDirection(7, static_cast<GPIO_Direction>(2)); },
         {Op::SetDirection, 7, {2, 0, 0}}},
        {"level -7", [] { GPIOAccess::set(7, -7); }, {Op::Set, 7, {-7, 0, 0}}},
        {"pwm on a bad pin", [] { GPIOAccess::setPWM(-3, 123, 456); }, {Op::SetPWM, -3, {123, 456, 0}}},
        {"setting -1", [] { GPIOAccess::setIrq(5, static_cast<GPIO_Irq_Type>(9), noteIrq, -1); },
         {Op::SetIrq, 5, {9, -1, 0}}},
        {"setting LONG_MAX", [] { GPIOAccess::setIrq(5, GPIO_IRQ_BOTH, noteIrq, LONG_MAX); },
         {Op::SetIrq, 5, {GPIO_IRQ_BOTH, LONG_MAX, 0}}},
        {"enable", [] { GPIOAccess::enableIrq(5, true); }, {Op::EnableIrq, 5, {1, 0, 0}}},
        {"disable", [] { GPIOAccess::enableIrq(5, false); }, {Op::EnableIrq, 5, {0, 0, 0}}},
        {"query", [] { GPIOAccess::getIrqType(31); }, {Op::GetIrqType, 31, {0, 0, 0}}},
        {"access", [] { GPIOAccess::isAccessOk(); }, {Op::IsAccessOk, -1, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        c.call();
        const Call got = lastCall();
        EXPECT_EQ(got.op, c.expected.op) << c.what;
        EXPECT_EQ(got.pin, c.expected.pin) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got.args[i], c.expected.args[i]) << c.what << " arg " << i;
    }
}

TEST_F(simboardCalls, AskingForTheResultIsCountedButKeepsTheRecordAndTheResult) {
    // Pins start as inputs, so this write fails and leaves a code worth asking for twice.
    GPIOAccess::set(7, 1);  // an input: refused
    EXPECT_EQ(GPIOAccess::getLastResult(), kWrongDirection);
    EXPECT_EQ(GPIOAccess::getLastResult(), kWrongDirection);
    EXPECT_EQ(lastCall().op, Op::Set);
    // Exactly the two direct queries above; adding another one before this line changes the count.
    EXPECT_EQ(callCount(Op::GetLastResult), 2);
    EXPECT_EQ(callCount(Op::Set), 1);
    GPIOAccess::get(-1);
    GPIOAccess::get(3);
    EXPECT_EQ(callCount(Op::Get), 2);  // refused calls count too
    reset();
    EXPECT_EQ(callCount(Op::Get), 0);
}

TEST_F(simboardCalls, LastResultBelongsToTheCallingThread) {
    GPIOAccess::get(-1);
    // Plain ints suffice, as join orders the other thread's writes before the reads here.
    int fresh = -1, own = -1;
    std::thread other([&] {
        // A new thread starts with kOk, even though the main thread's last call failed with
        // kBadPin.
        fresh = GPIOAccess::getLastResult();
        GPIOAccess::isPinUsable(kIn);
        own = GPIOAccess::getLastResult();
    });
    other.join();
    EXPECT_EQ(fresh, kOk);
    EXPECT_EQ(own, kOk);
    // The other thread's successful calls did not touch this thread's code.
    EXPECT_EQ(GPIOAccess::getLastResult(), kBadPin);
}

// Sixteen threads on pins of their own: every call counted, every record
// whole, every thread's results its own.
TEST_F(simboardCalls, ConcurrentCallersKeepCountsRecordsAndResultsApart) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 2000;
    std::vector<int> pins;
    // Starts at 2 and skips the reserved 15, giving pins 2 to 14 and 16 to 18. With a pin for each
    // thread, no worker changes the state another one relies on.
    for (int pin = 2; static_cast<int>(pins.size()) < kThreads; ++pin) {
        if (!isReserved(pin)) pins.push_back(pin);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> tornRecords{0}, wrongResults{0};
    // Reads the shared last-call record while the workers overwrite it. The arguments are derived
    // from the pin, so a mixture of two calls gives itself away: for pin 5 the record must hold
    // 1005 with 5 or 205, and 1006 would belong to another thread.
    std::thread sampler([&] {
        while (!stop.load()) {
            const Call c = lastCall();
            if (c.op == Op::SetPWM &&
                (c.args[0] != 1000 + c.pin || (c.args[1] != c.pin && c.args[1] != 200 + c.pin))) {
                ++tornRecords;
            }
        }
    });
    std::vector<std::thread> workers;
    for (int pin : pins) {
        // The pin is copied because the loop variable changes; the counters are captured by
        // reference and outlive the threads, which are joined below.
        workers.emplace_back([&, pin] {
            GPIOAccess::setDirection(pin, GPIO_DIR_OUTPUT);
            for (int i = 0; i < kRounds; ++i) {
                // The duty equals the pin number, at most 18, and is accepted; the second call's
                // duty of 200 or more is refused. Alternating the two makes a result code leaking
                // in from another thread visible.
                GPIOAccess::setPWM(pin, 1000 + pin, pin);
                if (GPIOAccess::getLastResult() != kOk) ++wrongResults;
                GPIOAccess::setPWM(pin, 1000 + pin, 200 + pin);
                if (GPIOAccess::getLastResult() != kBadArgument) ++wrongResults;
            }
        });
    }
    // Workers are joined before the sampler is told to stop, so it keeps reading for as long as
    // they write, and its last count is in before the checks.
    for (std::thread& t : workers) t.join();
    stop = true;
    sampler.join();
    EXPECT_EQ(tornRecords.load(), 0);
    EXPECT_EQ(wrongResults.load(), 0);
    // Two calls in each of 2000 rounds on 16 threads make 64000, refused ones included; a count
    // lost to a race would make it less.
    EXPECT_EQ(callCount(Op::SetPWM), 2L * kThreads * kRounds);
    EXPECT_EQ(callCount(Op::GetLastResult), 2L * kThreads * kRounds);
    // The refused calls asked for the same frequency, so this shows that each pin kept its own
    // thread's value and not a neighbour's.
    for (int pin : pins) EXPECT_EQ(GPIOAccess::getPWMFreq(pin), 1000 + pin) << pin;
}

}  // namespace
