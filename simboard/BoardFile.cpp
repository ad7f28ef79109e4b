#include "BoardFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pinlarksim {
namespace boardfile {
namespace {

std::string failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
    return text;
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

// Unmapped unless kept.
struct Mapping {
    void* at = MAP_FAILED;
    ~Mapping() {
        if (at != MAP_FAILED) munmap(at, sizeof(Layout));
    }
    Layout* keep() {
        Layout* l = static_cast<Layout*>(at);
        at = MAP_FAILED;
        return l;
    }
};

// Robust mutexes rest on the kernel walking a thread's robust list at its
// death. Emulators such as qemu-user keep none and say so only here; their
// C library then falls back to mutexes a killed holder keeps locked.
bool robustListKept() {
    void* head = nullptr;
    size_t length = 0;
    return syscall(SYS_get_robust_list, 0, &head, &length) == 0;
}

std::string corrupt(const std::string& path, const std::string& what) {
    return "board file " + path + " is corrupt: " + what + " (remove it, or name another file in " +
           kEnvironment + ")";
}

// A header this build wrote, or none yet; anything else is refused, so that
// a board other processes may have mapped is never initialized under them.
std::string headerProblem(const Layout& l, const std::string& path) {
    const uint32_t magic = l.magic.load(std::memory_order_acquire);
    if (magic != kMagic) return corrupt(path, "its header starts with " + hex(magic) + ", not " + hex(kMagic));
    if (l.version != kVersion || l.size != sizeof(Layout)) {
        return "board file " + path + " is of version " + std::to_string(l.version) + " (" +
               std::to_string(l.size) + " bytes), this board is version " + std::to_string(kVersion) +
               " (made by another version? remove it, or name another file in " + kEnvironment + ")";
    }
    return "";
}

bool unfinished(const Layout& l) {
    return l.magic.load(std::memory_order_acquire) == 0 && l.version == 0 && l.size == 0;
}

bool setUp(Layout* l) {
    if (!initialize(&l->board, true)) return false;
    l->version = kVersion;
    l->size = sizeof(Layout);
    l->magic.store(kMagic, std::memory_order_release);
    return true;
}

// Under the board's own lock, so that no call is halfway through.
std::string boardProblem(Board& b, const std::string& path, int lockTimeoutMs) {
    const int r = lock::acquire(&b.mutex, lockTimeoutMs);
    if (r != 0) {
        return "board file " + path + ": " + lock::describe(r, lockTimeoutMs) + " (remove it, or name another file in " +
               kEnvironment + ")";
    }
    const std::string p = problem(b);
    lock::release(&b.mutex);
    return p.empty() ? p : corrupt(path, p);
}

}  // namespace

std::string defaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/pinlarksim-board";
    return "/dev/shm/pinlarksim-board-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

Board* map(const std::string& path, std::string& error, int lockTimeoutMs) {
#ifndef PINLARKSIM_HAVE_ROBUST_MUTEX
    (void)lockTimeoutMs;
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
    // Others who may write it may also corrupt it: theirs no longer.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(f.fd, 0600) != 0) {
        error = "board file " + path + " may be written by others and cannot be made 0600: " + std::strerror(errno);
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
    Mapping m;
    m.at = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
    if (m.at == MAP_FAILED) {
        error = failed("cannot map board file", path);
        return nullptr;
    }
    Layout* l = static_cast<Layout*>(m.at);
    if (unfinished(*l)) {
        if (!setUp(l)) {
            error = "robust process-shared mutexes are unavailable here, which board file " + path + " needs";
            return nullptr;
        }
        return &m.keep()->board;
    }
    error = headerProblem(*l, path);
    if (error.empty()) error = boardProblem(l->board, path, lockTimeoutMs);
    if (!error.empty()) return nullptr;
    return &m.keep()->board;
#endif
}

}  // namespace boardfile
}  // namespace pinlarksim
