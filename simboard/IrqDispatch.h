// The board's interrupt thread and the queue of reports it serves. Handlers
// are looked up in this process's registrations when a report is delivered.
#ifndef PINLARKSIM_IRQ_DISPATCH_H
#define PINLARKSIM_IRQ_DISPATCH_H

#include "GPIOAccess.h"

namespace pinlarksim {
namespace irq {

// Queues `count` reports of `type` on `pin`, starting the thread if none
// runs. Blocks while the queue is full, except on the interrupt thread itself,
// where a full queue drops the report and returns false.
bool enqueue(int pin, GPIO_Irq_Type type, long count);

// For the edge listener: hands the report to its handler on the calling
// thread when nothing is queued or running, so that an edge of another
// process costs one thread wake-up, not two; queues it otherwise.
bool deliverOrEnqueue(int pin, GPIO_Irq_Type type);

// Hands `count` reports to the handler on the calling thread, as a board
// that calls handlers on the caller's thread would; false when no handler
// is armed.
bool deliverHere(int pin, GPIO_Irq_Type type, long count);

bool waitIdle(int timeoutMs);  // negative: no limit
// Waits until idle; on the interrupt thread, where that cannot happen,
// discards what is queued instead.
void drain();
// Reports `countEach` interrupts from each of `threads` new threads at once,
// straight to the handler (no queue); returns when all have ended, with
// the number handed to a handler.
long burstOnThreads(int threads, int pin, GPIO_Irq_Type type, long countEach);
long delivered();
void clearDelivered();
long threadId();
// The thread ends once its queue is empty. Outside it: returns when it
// has ended, joined by exactly one of the callers waiting. On it (from a
// handler): returns at once; whoever waits next, or the next thread
// started, joins it.
void endThread();

// Fork: the queue's lock is held across it. The child gets an empty queue
// (what was queued is the parent's to deliver); a fork made inside a
// handler keeps its thread as the child's one interrupt thread.
void prepareFork();
void parentAfterFork();
void childAfterFork();

}  // namespace irq
}  // namespace pinlarksim

#endif
