/*
 * Settles on first use which Board the process works on, and lets that choice change at most once
 * afterwards, from the board file to the private board. The pointer lives in current(). BoardLock
 * reads it, takes that board's mutex and, when the file's lock fails, has giveUp() swap the
 * pointer before it tries again. The reason for a refusal is kept as text for fileRefusal(). The
 * private board is also the yardstick for isShared(): whatever has another address is a file's.
 */
#include "ProcessBoard.h"

#include "BoardFile.h"
#include "BoardLock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace pinlarksim {
namespace {

Board* privateBoard() {
    // Placement into static storage, so no destructor is ever registered.
    alignas(Board) static unsigned char storage[sizeof(Board)];
    // Initialized by the first caller while others wait, so nobody sees a half-built board.
    static Board* const instance = [] {
        Board* b = reinterpret_cast<Board*>(storage);
        initialize(b, false);
        return b;
    }();
    return instance;
}

// Written once, before `refused` is set; the text stays put, so it can be
// handed out.
char refusalText[1024];
// The release store in refuse() pairs with the acquire load in fileRefusal(): who reads true also
// sees the whole text.
std::atomic<bool> refused{false};
char pathText[1024];

std::mutex& giveUpMutex() {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const instance = new (storage) std::mutex();
    return *instance;
}

void refuse(const std::string& why) {
    std::snprintf(refusalText, sizeof refusalText, "%s", why.c_str());
    refused.store(true, std::memory_order_release);
    // The library has no way to fail its callers: say why, and go on alone.
    std::fprintf(stderr, "pinlarksim: %s; using a board private to this process\n", why.c_str());
}

Board* chooseBoard() {
    const char* env = std::getenv(boardfile::kEnvironment);
    if (env != nullptr && std::strcmp(env, boardfile::kPrivate) == 0) return privateBoard();
    const std::string path = env != nullptr && env[0] != '\0' ? env : boardfile::defaultPath();
    std::string error;
    if (Board* b = boardfile::map(path, error)) {
        std::snprintf(pathText, sizeof pathText, "%s", path.c_str());
        return b;
    }
    refuse(error);
    return privateBoard();
}

std::atomic<bool> chosen{false};

// `chosen` is set only after the choice is made, so boardIfChosen() never triggers one.
std::atomic<Board*>& current() {
    static std::atomic<Board*> instance{chooseBoard()};
    chosen.store(true, std::memory_order_release);
    return instance;
}

// The board file's lock failed: from now on, the private board.
void giveUp(Board* file, int error) {
    std::lock_guard<std::mutex> lock(giveUpMutex());
    // Several threads can fail on the same file; the first swaps the pointer, the others leave
    // here, and refusalText is not rewritten under a reader.
    if (current().load(std::memory_order_acquire) != file) return;  // another thread did
    refuse("board file " + std::string(pathText) + ": " + lock::describe(error) +
           " (remove it, or name another file in " + boardfile::kEnvironment + ")");
    current().store(privateBoard(), std::memory_order_release);
}

Board* lockedForFork = nullptr;

}  // namespace

Board& board() { return *current().load(std::memory_order_acquire); }

bool isShared(const Board& b) { return &b != privateBoard(); }

Board* boardIfChosen() { return chosen.load(std::memory_order_acquire) ? &board() : nullptr; }

bool boardShared() { return isShared(board()); }

const char* filePathInUse() { return boardShared() ? pathText : ""; }

const char* fileRefusal() {
    // Forces the choice, without which a first call would report no refusal yet.
    board();
    return refused.load(std::memory_order_acquire) ? refusalText : "";
}

BoardLock::BoardLock() {
    for (;;) {
        // Read afresh in each round: after giveUp() the next one finds the private board and ends
        // there.
        Board* b = &pinlarksim::board();  // not the member: the board in use
        if (!isShared(*b)) {
            pthread_mutex_lock(&b->mutex);
            b_ = b;
            return;
        }
        const int r = lock::acquire(&b->mutex);
        if (r == 0) {
            b_ = b;
            return;
        }
        giveUp(b, r);
    }
}

BoardLock::~BoardLock() { lock::release(&b_->mutex); }

void prepareBoardFork() {
    Board* b = privateBoard();
    // Taken even while a board file is in use.
    pthread_mutex_lock(&b->mutex);
    lockedForFork = b;
}

void parentAfterBoardFork() {
    if (lockedForFork != nullptr) pthread_mutex_unlock(&lockedForFork->mutex);
    lockedForFork = nullptr;
}

void childAfterBoardFork() { parentAfterBoardFork(); }

}  // namespace pinlarksim
