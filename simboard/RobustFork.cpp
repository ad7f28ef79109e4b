// A forked child's robust mutexes, on a C library whose fork forgets them.
//
// The kernel recovers a robust mutex whose holder dies by walking the dead
// thread's robust list, which each thread registers with set_robust_list.
// fork() gives the child's thread no registered list, so the C library has
// to register it again in the child: glibc's fork does, uClibc-ng 1.0.35's
// does not. There, a board-file lock taken by a forked child's main thread
// stays locked forever when that child is killed, and every process of the
// board waits on it.
//
// So the forking thread's list head is read before each fork and registered
// again in the child, whose thread is a copy of that one. Harmless where the
// C library did it already (the same head again), and nothing happens where
// the kernel keeps no robust lists (qemu-user: get_robust_list fails).
// Entries the child copied, of mutexes the parent held at the fork, are never
// touched: at the child's death the kernel only releases a mutex whose owner
// is the dying thread.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace {

// The forking thread's; the child's only thread is a copy of it, TLS too.
thread_local void* forkingHead = nullptr;
thread_local size_t forkingLength = 0;

void readHead() {
    void* head = nullptr;
    size_t length = 0;
    const bool kept = syscall(SYS_get_robust_list, 0, &head, &length) == 0;
    forkingHead = kept ? head : nullptr;
    forkingLength = kept ? length : 0;
}

void registerHeadInChild() {
    if (forkingHead != nullptr) syscall(SYS_set_robust_list, forkingHead, forkingLength);
}

// From a static initializer: before any fork of a process that loaded the board.
const bool registered = pthread_atfork(readHead, nullptr, registerHeadInChild) == 0;

}  // namespace
