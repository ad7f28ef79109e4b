// Edges of other processes on a board file. The process that changes an
// input queues its own interrupts; every other process with a registration
// keeps a listener thread that follows the board's edge log (EdgeLog.h) by
// sequence number and hands on what its own registrations match, in log
// order. A listener that falls more than the log's length behind counts
// the edges it lost and says so on standard error.
#ifndef PINLARKSIM_EDGE_LISTENER_H
#define PINLARKSIM_EDGE_LISTENER_H

#include "BoardState.h"

namespace pinlarksim {
namespace listener {

// Board lock held: starts this process's listener if none runs, reading
// from the next edge on, so nothing published after the caller's
// registration is missed. No-op on a private board.
void startLocked(Board& b);

long lost();
void clearLost();

// The child of a fork has no listener, unless the fork was made by the
// listener itself, inside a handler: that one goes on as the child's.
void childAfterFork();

}  // namespace listener
}  // namespace pinlarksim

#endif
