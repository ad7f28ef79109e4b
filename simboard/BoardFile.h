// A board file: a header and a Board, mapped by every process of the user
// that shares the board. Created, checked and first initialized under
// flock(), so processes starting together agree on one board.
#ifndef PINLARKSIM_BOARD_FILE_H
#define PINLARKSIM_BOARD_FILE_H

#include "BoardLock.h"
#include "BoardState.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pinlarksim {
namespace boardfile {

constexpr const char* kEnvironment = "PINLARKSIM_BOARD";
constexpr const char* kPrivate = "private";

constexpr uint32_t kMagic = 0x70696e6c;  // "pinl"
// Raised by every change of the layout or of the protocol on it (the
// lock, the edge log's publish, sleep and wake), even one that keeps the
// size: processes of two versions must never share a file.
constexpr uint32_t kVersion = 5;

// The magic is written last: a file whose header is still all zeros is one
// whose set-up never finished, and is set up again. Any other header that
// is not this build's is refused, as a file of another size is.
struct Layout {
    std::atomic<uint32_t> magic;
    uint32_t version;
    uint32_t size;
    Board board;
};

// $XDG_RUNTIME_DIR/pinlarksim-board, else /dev/shm/pinlarksim-board-<uid>.
std::string defaultPath();

// Maps the board file, creating and initializing it when new. Null, with
// the reason in `error` (naming the file), when it cannot be used: not a
// regular file of this user, another size or header, a lock that cannot
// be had within lockTimeoutMs, a value no board call leaves.
Board* map(const std::string& path, std::string& error, int lockTimeoutMs = lock::kTimeoutMs);

}  // namespace boardfile
}  // namespace pinlarksim

#endif
