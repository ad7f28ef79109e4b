// Control interface of the simulated board: what tests, the demo and the
// benchmarks use to play the world around the pins. The binding never
// includes this file; it only sees GPIOAccess.h.
#ifndef PINLARKSIM_H
#define PINLARKSIM_H

#include "BoardTypes.h"
#include "GPIOAccess.h"

#include <cstdint>

#define PINLARKSIM_API __attribute__((visibility("default")))

namespace pinlarksim {

// Back to power-on state: every pin input at level 0, no PWM, no IRQ,
// nothing forced, no failure injected, access ok, counters zero. Waits for
// interrupts already queued to be delivered first (called from a handler,
// where that would wait for itself, it discards them instead).
PINLARKSIM_API void reset();

// Pins 0, 1 (console UART) and 15 (boot strap) exist but are not usable.
PINLARKSIM_API bool isReserved(int pin);

// Drives the level (0 or 1) seen on an input pin. An edge that matches the
// pin's enabled interrupt type queues an interrupt (type RISING or FALLING,
// the edge seen) for the board's interrupt thread. Returns false for a bad,
// unusable or output pin.
PINLARKSIM_API bool driveInput(int pin, int level);

// Queues one interrupt report of `type` on `pin`, as if the hardware raised
// it, whatever edge configuration the pin has. Delivered only when a handler
// is registered and enabled on the pin; returns false otherwise.
PINLARKSIM_API bool fireIrq(int pin, GPIO_Irq_Type type);

// Queues `count` reports on `pin`, delivered back to back by the board's
// thread with no pause between them. Same conditions as fireIrq().
PINLARKSIM_API bool fireIrqBurst(int pin, GPIO_Irq_Type type, long count);

// Reports `countEach` interrupts on `pin` from each of `threads` (1..64)
// fresh threads at once, as a board whose interrupts come from several
// threads does: handlers then run concurrently, each report straight to the
// handler, looked up per report, with no queue. Returns once every thread
// has ended (so their exit work, such as a JVM detach, is done), with the
// number of reports handed to a handler; -1 for a bad pin, thread count or
// count. Not on the board's interrupt thread, nor counted by waitIdle().
PINLARKSIM_API long fireIrqBurstOn(int threads, int pin, GPIO_Irq_Type type, long countEach);

// Blocks until every queued interrupt has been handed to its handler and the
// handler has returned, or until timeoutMs passes. True when idle. A negative
// timeoutMs waits without limit; inside a handler it returns false at once.
PINLARKSIM_API bool waitIdle(int timeoutMs);

// Number of interrupts handed to a handler since reset().
PINLARKSIM_API long deliveredIrqs();

// Kernel thread id of the board's interrupt thread, 0 when none runs yet.
PINLARKSIM_API long irqThreadId();

// Lets the interrupt thread end once its queue is empty; the next interrupt
// starts a new one. Returns when the thread has ended; called from a handler,
// it returns at once and the thread ends after that handler returns.
PINLARKSIM_API void endIrqThread();

// From now on, the query `op` returns `raw` (converted to the op's result
// type) instead of the pin's state; the op still runs and reports its code.
PINLARKSIM_API void forceReturn(Op op, long raw);
PINLARKSIM_API void clearForced();

// Nonzero: every operation does nothing and reports `code`. Zero: normal.
PINLARKSIM_API void setFailure(int code);

// isAccessOk() answers this; while false, every other operation reports
// kNoAccess.
PINLARKSIM_API void setAccessOk(bool ok);

// lastCall() is {Op::Count, -1, {0, 0, 0}} after reset(); ops without a pin
// record pin -1. getLastResult() is counted but leaves lastCall() alone, since
// a binding calls it after every op. callCount() of an invalid op is -1.
PINLARKSIM_API Call lastCall();
PINLARKSIM_API long callCount(Op op);

// Debounce time setIrq() stored for the pin in microseconds (its -1 is the
// board default, 0); 0 without an IRQ, -1 for a bad pin.
PINLARKSIM_API long irqDebounceUs(int pin);

// Edges of other processes on the board file that this process's listener
// could not keep up with (the log holds 4096) since reset(); each loss is
// also reported on standard error. Always 0 on a private board.
PINLARKSIM_API long lostEdges();

// Wires output `out` to input `in`: from now on `in` follows `out`'s level
// whenever `out` is an output (at once, and at every set() or switch to
// output), with the edges and interrupts a driven input gets; on a board
// file, for every process. An input follows one output, an output may
// drive several. False for a bad or reserved pin, or out == in. reset()
// removes every wire.
PINLARKSIM_API bool wire(int out, int in);
// False when `in` was not wired from `out`.
PINLARKSIM_API bool unwire(int out, int in);
// The output `in` follows, -1 for none or a bad pin.
PINLARKSIM_API int wiredFrom(int in);

// The process (its pid) whose setIrq() on `pin` came last and is not yet
// undone by its resetIrq() or reset(), on the board file every process of
// it; 0 for none, a bad pin, or a process that has ended. Registrations
// stay in their process; this only says who made one, as a kernel names a
// line's consumer. A fork's child inherits its parent's registrations but
// is not named until it registers itself.
PINLARKSIM_API long irqOwner(int pin);

// Faults a board check must catch (a mask of Fault; other bits ignored),
// shared on a board file like the rest, cleared by reset(). Interrupts
// dropped: raised, fired and driven edges reach no handler. Wrong result:
// getLastResult() reports kOk for a failed op and kBadArgument for a good
// one. Not fork-safe: forks get no help from the board, whose child may
// hang or never deliver. Handler on the caller: fired and driven
// interrupts run their handler on the raising thread, not the board's.
// Wrong types: rising is reported as falling and falling as rising. Child
// handler blocks: the board's fork handler in the child takes a lock the
// forking thread held across the fork, so the child never returns from
// fork() (with the signals the fork blocked still blocked). Drop and
// duplicate: from this process's 40th interrupt under the fault on, every
// tenth is reported twice and the one after it lost: as many arrive as were raised.
PINLARKSIM_API void setFaults(int mask);
PINLARKSIM_API int faults();

// The board file this process uses, "" on a private board. Environment
// variable PINLARKSIM_BOARD, read once at the first call into the board:
// "private" for a board of this process alone, else the board file's path;
// unset or empty, $XDG_RUNTIME_DIR/pinlarksim-board, or without that
// variable /dev/shm/pinlarksim-board-<uid>.
PINLARKSIM_API const char* boardFile();

// Why the board file asked for (PINLARKSIM_BOARD, or the default one) is
// not the board in use: "" when it is, or when a private board was asked
// for. Naming the file: not a regular file of this user, another size or
// header, a value no board call leaves, or a lock that could not be had
// within a few seconds or made consistent, at the first call or later.
// The same text went to standard error when the board was given up.
PINLARKSIM_API const char* boardFileRefusal();

}  // namespace pinlarksim

#endif
