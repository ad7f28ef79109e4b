// The board's interrupt thread and the queue of reports it serves.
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
void endThread();

// Makes the board usable in the child of a fork made at any moment.
void installForkHandlers();

}  // namespace irq
}  // namespace pinlarksim

#endif
