// Where the board lives: a board file that every process of the user maps,
// or this process's memory. PINLARKSIM_BOARD=private asks for the latter,
// any other value names the board file; unset, the user's default file.
#ifndef PINLARKSIM_BOARD_FILE_H
#define PINLARKSIM_BOARD_FILE_H

#include "BoardState.h"

#include <string>

namespace pinlarksim {
namespace boardfile {

constexpr const char* kEnvironment = "PINLARKSIM_BOARD";
constexpr const char* kPrivate = "private";

// $XDG_RUNTIME_DIR/pinlarksim-board, else /dev/shm/pinlarksim-board-<uid>.
std::string defaultPath();

// Maps the board file, creating and initializing it when new. Null, with
// the reason in `error`, when it cannot be used.
Board* map(const std::string& path, std::string& error);

// A fresh board at `at`, its lock shared between processes or not. False
// when such a lock cannot be made.
bool initialize(Board* at, bool shared);

}  // namespace boardfile
}  // namespace pinlarksim

#endif
