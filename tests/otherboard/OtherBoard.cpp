// A second libpinlark, built to GPIOAccess.h like the simulated board but
// with other numbers, so that the tool and its check meet a vendor whose
// values are not ours: success is 100, the interrupt types are 4, 8 and 12.
//
// 16 pins, all usable, all inputs at power-on. One jumper: JUMPER_OUT (2)
// drives JUMPER_IN (3), so writing pin 2 changes pin 3's level and raises
// pin 3's interrupt, reported on the library's own thread. Nothing is
// shared between processes; a forked child starts its interrupt thread anew.
//
// OTHERBOARD_FAULT names one fault, read at load:
//   drop    edges 50, 150, 250... (counted from 0) are lost
//   code    a call on a pin that does not exist reports success
//   fork    a forked child's interrupt thread never starts
//   forkhang  a forked child's board lock is held for good, as by a thread of
//             the parent's caught in a call at the fork: its calls hang
//   caller  the handler runs on the writing thread, inside set()
//   rising  every interrupt reports the rising type, whatever the edge
//   pwm     the duty reads back as the frequency
//   enable  disabling an interrupt leaves it enabled
//   keep    a registration on a pin that has a handler keeps the old one
//   forkblock  the fork handler in the child locks the board's lock, which
//             the forking thread held across the fork: the child never
//             returns from fork()
#include "GPIOAccess.h"

#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#define OTHERBOARD_API __attribute__((visibility("default")))

namespace {

constexpr int kOk = 100;
constexpr int kBadPin = 101;
constexpr int kWrongDirection = 103;
constexpr int kBadArgument = 104;
constexpr int kNotConfigured = 105;

constexpr int kRising = 4;
constexpr int kFalling = 8;
constexpr int kBoth = 12;

constexpr int kPins = 16;
constexpr int kJumperOut = 2;
constexpr int kJumperIn = 3;

enum class Fault { None, Drop, Code, Fork, ForkHang, Caller, Rising, ForkBlock, Pwm, Enable, Keep };

Fault faultFromEnvironment() {
    const char* f = std::getenv("OTHERBOARD_FAULT");
    if (f == nullptr) return Fault::None;
    if (std::strcmp(f, "drop") == 0) return Fault::Drop;
    if (std::strcmp(f, "code") == 0) return Fault::Code;
    if (std::strcmp(f, "fork") == 0) return Fault::Fork;
    if (std::strcmp(f, "forkhang") == 0) return Fault::ForkHang;
    if (std::strcmp(f, "caller") == 0) return Fault::Caller;
    if (std::strcmp(f, "rising") == 0) return Fault::Rising;
    if (std::strcmp(f, "forkblock") == 0) return Fault::ForkBlock;
    if (std::strcmp(f, "pwm") == 0) return Fault::Pwm;
    if (std::strcmp(f, "enable") == 0) return Fault::Enable;
    if (std::strcmp(f, "keep") == 0) return Fault::Keep;
    return Fault::None;
}

struct Pin {
    GPIO_Direction direction = GPIO_DIR_INPUT;
    int level = 0;
    int pwmFrequency = 0;
    int pwmDuty = 0;
    bool pwmRunning = false;
    int irqType = 0;
    bool irqEnabled = false;
    GPIOAccess::IrqHandler handler = nullptr;
};

struct Pending {
    GPIOAccess::IrqHandler handler;
    int pin;
    int type;
};

// Placement-constructed, so that a forked child can make fresh locks in
// place of ones another thread of the parent may have held at the fork.
struct Board {
    std::mutex lock;
    std::condition_variable work;
    std::deque<Pending> queue;
    Pin pins[kPins];
    bool threadStarted = false;
    long edges = 0;
};

alignas(Board) unsigned char boardStorage[sizeof(Board)];
Board* board = nullptr;
const Fault fault = faultFromEnvironment();
thread_local int lastResult = kOk;

void deliverLoop() {
    Board& b = *board;
    std::unique_lock<std::mutex> l(b.lock);
    for (;;) {
        b.work.wait(l, [&b] { return !b.queue.empty(); });
        Pending p = b.queue.front();
        b.queue.pop_front();
        l.unlock();
        p.handler(p.pin, static_cast<GPIO_Irq_Type>(p.type));
        l.lock();
    }
}

void startThreadLocked(Board& b) {
    if (b.threadStarted) return;
    b.threadStarted = true;
    std::thread(deliverLoop).detach();
}

// Taken across the fork so that the child's copy of the board is whole.
void forkPrepare() {
    if (fault == Fault::ForkBlock) board->lock.lock();
}

void forkParent() {
    if (fault == Fault::ForkBlock) board->lock.unlock();
}

void forkChild() {
    // The fork-unsafe reset: locks again what this thread held at the fork.
    if (fault == Fault::ForkBlock) board->lock.lock();
    // Pin state is the parent's, as the hardware is; the queue and thread are not.
    Pin pins[kPins];
    for (int i = 0; i < kPins; ++i) pins[i] = board->pins[i];
    const long edges = board->edges;
    board = new (boardStorage) Board;
    for (int i = 0; i < kPins; ++i) board->pins[i] = pins[i];
    board->edges = edges;
    // Not fork-safe: the child believes the parent's thread is its own.
    board->threadStarted = fault == Fault::Fork;
    if (fault == Fault::ForkHang) {
        std::atomic<bool> held{false};
        std::thread([&held] {
            board->lock.lock();
            held = true;
            for (;;) pause();
        }).detach();
        while (!held) std::this_thread::yield();
    }
}

Board& theBoard() {
    static std::once_flag once;
    std::call_once(once, [] {
        board = new (boardStorage) Board;
        pthread_atfork(forkPrepare, forkParent, forkChild);
    });
    return *board;
}

// At load, as a vendor's library sets itself up: the fork handler is in
// place before the first fork, whatever was called before it.
const bool loaded = (theBoard(), true);

bool validPin(int pin) { return pin >= 0 && pin < kPins; }

int gate(int pin) {
    if (validPin(pin)) return kOk;
    return fault == Fault::Code ? kOk : kBadPin;
}

// An edge on pin `in` of type `edge`, under the board lock. Returns the
// handler to call on the caller's thread, for that fault only.
GPIOAccess::IrqHandler edgeLocked(Board& b, int in, int edge) {
    Pin& p = b.pins[in];
    if (p.handler == nullptr || !p.irqEnabled || (p.irqType & edge) == 0) return nullptr;
    const long n = b.edges++;
    if (fault == Fault::Drop && n % 100 == 50) return nullptr;
    if (fault == Fault::Caller) return p.handler;
    b.queue.push_back(Pending{p.handler, in, fault == Fault::Rising ? kRising : edge});
    b.work.notify_one();
    return nullptr;
}

}  // namespace

OTHERBOARD_API void GPIOAccess::setDirection(int pin, GPIO_Direction direction) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    if (direction != GPIO_DIR_INPUT && direction != GPIO_DIR_OUTPUT) {
        lastResult = kBadArgument;
        return;
    }
    b.pins[pin].direction = direction;
}

OTHERBOARD_API GPIO_Direction GPIOAccess::getDirection(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return GPIO_DIR_INPUT;
    return b.pins[pin].direction;
}

OTHERBOARD_API void GPIOAccess::set(int pin, int value) {
    Board& b = theBoard();
    IrqHandler now = nullptr;
    int edge = 0;
    {
        std::lock_guard<std::mutex> l(b.lock);
        if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
        if (value != 0 && value != 1) {
            lastResult = kBadArgument;
            return;
        }
        Pin& p = b.pins[pin];
        if (p.direction != GPIO_DIR_OUTPUT) {
            lastResult = kWrongDirection;
            return;
        }
        p.level = value;
        Pin& in = b.pins[kJumperIn];
        if (pin == kJumperOut && in.direction == GPIO_DIR_INPUT && in.level != value) {
            in.level = value;
            edge = value ? kRising : kFalling;
            now = edgeLocked(b, kJumperIn, edge);
        }
    }
    if (now != nullptr) now(kJumperIn, static_cast<GPIO_Irq_Type>(edge));
}

OTHERBOARD_API int GPIOAccess::get(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return -1;
    return b.pins[pin].level;
}

OTHERBOARD_API void GPIOAccess::setPWM(int pin, int frequency, int duty) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    if (frequency < 1 || duty < 0 || duty > 100) {
        lastResult = kBadArgument;
        return;
    }
    b.pins[pin].pwmFrequency = frequency;
    b.pins[pin].pwmDuty = duty;
}

OTHERBOARD_API void GPIOAccess::startPWM(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    if (b.pins[pin].pwmFrequency == 0) {
        lastResult = kNotConfigured;
        return;
    }
    b.pins[pin].pwmRunning = true;
}

OTHERBOARD_API void GPIOAccess::stopPWM(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    b.pins[pin].pwmRunning = false;
}

OTHERBOARD_API int GPIOAccess::getPWMFreq(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    return validPin(pin) ? b.pins[pin].pwmFrequency : -1;
}

OTHERBOARD_API int GPIOAccess::getPWMDuty(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if (!validPin(pin)) return -1;
    return fault == Fault::Pwm ? b.pins[pin].pwmFrequency : b.pins[pin].pwmDuty;
}

OTHERBOARD_API bool GPIOAccess::isPWMRunning(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    return validPin(pin) && b.pins[pin].pwmRunning;
}

OTHERBOARD_API void GPIOAccess::setIrq(int pin, GPIO_Irq_Type type, IrqHandler handler, long) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    if ((type != kRising && type != kFalling && type != kBoth) || handler == nullptr) {
        lastResult = kBadArgument;
        return;
    }
    Pin& p = b.pins[pin];
    p.irqType = type;
    if (fault != Fault::Keep || p.handler == nullptr) p.handler = handler;
    p.irqEnabled = true;
    if (fault != Fault::Caller) startThreadLocked(b);
}

OTHERBOARD_API void GPIOAccess::resetIrq(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    Pin& p = b.pins[pin];
    p.irqType = 0;
    p.handler = nullptr;
    p.irqEnabled = false;
}

OTHERBOARD_API void GPIOAccess::enableIrq(int pin, bool enable) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return;
    if (b.pins[pin].handler == nullptr) {
        lastResult = kNotConfigured;
        return;
    }
    b.pins[pin].irqEnabled = enable || fault == Fault::Enable;
}

OTHERBOARD_API bool GPIOAccess::irqEnabled(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    return validPin(pin) && b.pins[pin].irqEnabled;
}

OTHERBOARD_API GPIO_Irq_Type GPIOAccess::getIrqType(int pin) {
    Board& b = theBoard();
    std::lock_guard<std::mutex> l(b.lock);
    if ((lastResult = gate(pin)) != kOk || !validPin(pin)) return GPIO_IRQ_NONE;
    return static_cast<GPIO_Irq_Type>(b.pins[pin].irqType);
}

OTHERBOARD_API bool GPIOAccess::isPinUsable(int pin) { return validPin(pin); }

OTHERBOARD_API bool GPIOAccess::isAccessOk() { return true; }

OTHERBOARD_API int GPIOAccess::getLastResult() { return lastResult; }
