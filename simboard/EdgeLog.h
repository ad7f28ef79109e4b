// Edges between processes on a board file. A process that changes an input
// queues its own interrupts directly and publishes the edge in the board's
// log; every other process with a registration keeps a listener thread that
// follows the log by sequence number and queues what its own registrations
// match, in log order. A listener that falls more than the log's length
// behind counts the edges it lost and says so on standard error.
#ifndef PINLARKSIM_EDGE_LOG_H
#define PINLARKSIM_EDGE_LOG_H

#include "BoardState.h"

namespace pinlarksim {
namespace edges {

// Board lock held. No-op on a private board.
void publishLocked(Board& b, int pin, int level);
// After the lock is released: wakes the listeners that sleep.
void wake(Board& b);

// Board lock held: starts this process's listener if none runs, reading
// from the next edge on, so nothing published after the caller's
// registration is missed. No-op on a private board.
void listenLocked(Board& b);

long lost();
void clearLost();

// Fork child: no listener runs; the next registration starts one.
void forgetListenerInChild();

}  // namespace edges
}  // namespace pinlarksim

#endif
