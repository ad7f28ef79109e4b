// The board file holds a header and the Board. Creation and first
// initialization happen under flock(), so processes starting together agree
// on one board, and one killed while initializing leaves the file to be
// initialized again (the magic is written last).
#include "BoardFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace pinlarksim {
namespace boardfile {
namespace {

constexpr uint32_t kMagic = 0x70696e6c;  // "pinl"
constexpr uint32_t kVersion = 1;

struct Layout {
    std::atomic<uint32_t> magic;
    uint32_t version;
    uint32_t size;
    Board board;
};

std::string failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Unlocks and closes on every way out. Unlocked explicitly: the mapping
// keeps the open file, and with it the flock, alive after close().
struct Fd {
    int fd;
    ~Fd() {
        if (fd < 0) return;
        flock(fd, LOCK_UN);
        close(fd);
    }
};

}  // namespace

std::string defaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/pinlarksim-board";
    return "/dev/shm/pinlarksim-board-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool initialize(Board* at, bool shared) {
    Board* b = new (at) Board();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PINLARKSIM_HAVE_ROBUST_MUTEX
    if (shared) {
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    }
#else
    (void)shared;
#endif
    // Refused where the kernel's robust list is missing (some emulators).
    const int r = pthread_mutex_init(&b->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0) return false;
    b->resetLocked();
    b->edgeCount.store(0, std::memory_order_relaxed);
    b->edgeWaiters.store(0, std::memory_order_relaxed);
    for (EdgeSlot& s : b->edges) s.seq.store(~0u, std::memory_order_relaxed);
    return true;
}

// Robust mutexes rest on the kernel walking a thread's robust list at its
// death. Emulators such as qemu-user keep none and say so only here; their
// C library then falls back to mutexes a killed holder keeps locked.
bool robustListKept() {
    void* head = nullptr;
    size_t length = 0;
    return syscall(SYS_get_robust_list, 0, &head, &length) == 0;
}

Board* map(const std::string& path, std::string& error) {
#ifndef PINLARKSIM_HAVE_ROBUST_MUTEX
    error = "this C library has no robust mutexes, which a board file needs (" + path + ")";
    return nullptr;
#else
    if (!robustListKept()) {
        error = "no robust futex list here (an emulator?), which board file " + path + " needs";
        return nullptr;
    }
    // Not following links, and only our own file: /dev/shm is everyone's.
    Fd f{open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) {
        error = failed("cannot open board file", path);
        return nullptr;
    }
    if (flock(f.fd, LOCK_EX) != 0) {
        error = failed("cannot lock board file", path);
        return nullptr;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        error = failed("cannot stat board file", path);
        return nullptr;
    }
    if (st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
        error = "board file " + path + " is not a regular file of this user";
        return nullptr;
    }
    const off_t size = static_cast<off_t>(sizeof(Layout));
    if (st.st_size != 0 && st.st_size != size) {
        // Another build's layout, perhaps still in use: never resized under it.
        error = "board file " + path + " has " + std::to_string(static_cast<long long>(st.st_size)) +
                " bytes, this board needs " + std::to_string(static_cast<long long>(size)) +
                " (made by another version? remove it, or name another file in " + kEnvironment + ")";
        return nullptr;
    }
    if (st.st_size == 0 && ftruncate(f.fd, size) != 0) {
        error = failed("cannot size board file", path);
        return nullptr;
    }
    void* at = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
    if (at == MAP_FAILED) {
        error = failed("cannot map board file", path);
        return nullptr;
    }
    Layout* l = static_cast<Layout*>(at);
    if (l->magic.load(std::memory_order_acquire) != kMagic || l->version != kVersion ||
        l->size != sizeof(Layout)) {
        if (!initialize(&l->board, true)) {
            munmap(at, sizeof(Layout));
            error = "robust process-shared mutexes are unavailable here, which board file " + path + " needs";
            return nullptr;
        }
        l->version = kVersion;
        l->size = sizeof(Layout);
        l->magic.store(kMagic, std::memory_order_release);
    }
    return &l->board;
#endif
}

}  // namespace boardfile
}  // namespace pinlarksim
