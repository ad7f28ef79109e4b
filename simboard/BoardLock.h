// The lock that guards a board: robust and process-shared on a board file,
// where a holder may be killed at any instruction, plain on a private board.
// Taking it is bounded in time and never worked around: a lock that cannot
// be had is reported to the caller, who stops using that board.
#ifndef PINLARKSIM_BOARD_LOCK_H
#define PINLARKSIM_BOARD_LOCK_H

#include <pthread.h>
#include <time.h>

#include <string>

namespace pinlarksim {
namespace lock {

// A holder keeps the lock for one board call, microseconds; one that keeps
// it this long is stopped, dead without a robust list, or the word corrupt.
constexpr int kTimeoutMs = 5000;

// False when such a lock cannot be made here (a robust one where the
// kernel keeps no robust list).
bool init(pthread_mutex_t* m, bool shared);

// What a bounded wait reads and calls: the C library's (libraryWaits()),
// or a test's stand-in whose clocks step under a wait.
struct Waits {
    int (*now)(clockid_t clock, timespec* at);
    int (*tryLock)(pthread_mutex_t* m);
    // Waits for the lock until `by` on `clock`: 0, ETIMEDOUT or another
    // error. Null where the C library has no such lock (or, under
    // ThreadSanitizer, one it does not follow): then sleeps between tries.
    int (*lockBy)(pthread_mutex_t* m, clockid_t clock, const timespec* by);
    // Sleeps `length` on `clock`.
    int (*pause)(clockid_t clock, const timespec* length);
};
const Waits& libraryWaits();

// 0 once held, also when taken over from a holder that died (its fields are
// each valid on their own, so the lock is made consistent). Otherwise the
// error, and the lock is not held: ETIMEDOUT after timeoutMs, or what the
// C library said (ENOTRECOVERABLE, EINVAL for a corrupt lock...).
int acquire(pthread_mutex_t* m, int timeoutMs = kTimeoutMs, const Waits& waits = libraryWaits());
void release(pthread_mutex_t* m);

// "its lock was not released within 5 s", "its lock cannot be made
// consistent (...)".
std::string describe(int error, int timeoutMs = kTimeoutMs);

}  // namespace lock
}  // namespace pinlarksim

#endif
