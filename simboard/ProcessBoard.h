// The board this process uses: the board file PINLARKSIM_BOARD names (or
// the user's default one), or a board in this process's memory. A board
// file that cannot be used, at the first call or later when its lock
// cannot be had, is given up for good: the process says why on standard
// error, naming the file, and goes on with a private board.
#ifndef PINLARKSIM_PROCESS_BOARD_H
#define PINLARKSIM_PROCESS_BOARD_H

#include "BoardState.h"

namespace pinlarksim {

// Never destroyed: the interrupt thread may still run, or sit inside a
// handler, while the process exits.
Board& board();
bool isShared(const Board& b);  // b is a board file's
// The board in use, or null before the first call chose one.
Board* boardIfChosen();
bool boardShared();             // the board in use is a board file's

// The board file in use, "" on a private board.
const char* filePathInUse();
// Why the board file asked for is not in use, "" when it is or when a
// private board was asked for.
const char* fileRefusal();

// Holds the lock of the board in use, and names that board: a board file
// whose lock cannot be had within a few seconds, or cannot be made
// consistent, is given up for a private board, whose lock is then held.
class BoardLock {
public:
    BoardLock();
    ~BoardLock();
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    Board& board() const { return *b_; }

private:
    Board* b_;
};

// Fork: a private board's lock is held across it, so that the child's copy
// is whole. A board file's is not: it is the same lock in parent and child,
// and the parent's holder releases it for both.
void prepareBoardFork();
void parentAfterBoardFork();
void childAfterBoardFork();

}  // namespace pinlarksim

#endif
