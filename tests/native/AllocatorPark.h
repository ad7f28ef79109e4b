// A thread of the process held inside free() while the allocator's lock is
// taken, for as long as the next fork needs: the state a JVM is in at any
// moment (its compiler, GC and periodic threads allocate all the time),
// made certain instead of rare.
//
// No function the allocator calls under its lock can be wrapped: uClibc-ng
// calls sbrk, mmap and its mutex functions through hidden or protected
// names. A page can be made to fault, though. The parked thread frees a
// chunk A whose next chunk B (ours too) has its header on a page made
// inaccessible: both allocators (uClibc-ng's and glibc's, dlmalloc's
// heirs) read that header only after taking the lock, so the thread faults
// with the lock held, and waits in its SIGSEGV handler (installed just
// before; the process's own, a JVM's, is back as soon as the fault is in,
// and takes every fault that is not the park's). It lets go of the
// page and returns, finishing the free(), once the fork has returned in the
// parent, or once the forking thread has slept 200 ms inside fork() (a
// fork that waits for the lock, as glibc's does), or after 20 s at most.
//
// The park begins in a fork handler of its own, which runs before the
// others (registered last), after the forking thread has done its own
// allocations before the fork (a record name): from then on, until the
// park ends, the forking thread is only in fork(), and a fork that does not
// wait for the allocator's lock copies it held into the child.
//
// A sanitizer's allocator reads no neighbour's header under a lock, and
// puts no chunk right after another: ready() is false there.
#ifndef PINLARK_TESTS_ALLOCATORPARK_H
#define PINLARK_TESTS_ALLOCATORPARK_H

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace allocatorpark {

class ThreadParkedInFree;

namespace detail {

inline std::atomic<ThreadParkedInFree*>& armed() {
    static std::atomic<ThreadParkedInFree*> park{nullptr};
    return park;
}

inline std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

inline void pause1ms() {
    const timespec t{0, 1000000};
    nanosleep(&t, nullptr);
}

// The state letter of one of our threads in /proc, '?' when unknown.
// Async-signal-safe: no allocation (another thread may be inside free()).
inline char taskState(long tid) {
    char path[64] = "/proc/self/task/";
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + tid % 10);
        tid /= 10;
    } while (tid > 0 && n < 20);
    std::size_t at = 16;
    while (n > 0) path[at++] = digits[--n];
    const char tail[] = "/stat";
    for (const char c : tail) path[at++] = c;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char text[512];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    for (ssize_t i = got - 1; i >= 0; --i) {
        if (text[i] == ')') return i + 2 < got ? text[i + 2] : '?';
    }
    return '?';
}

}  // namespace detail

class ThreadParkedInFree {
public:
    // Places A and B and starts the thread that will free A; the park
    // begins at the next fork, from any thread. One at a time.
    ThreadParkedInFree() {
        pageSize_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        place();
        if (!ready()) return;
        static const bool registered = pthread_atfork(prepare, inParent, inChild) == 0;
        (void)registered;
        thread_ = std::thread([this] { run(); });
        while (tid_.load() == 0) detail::pause1ms();
        active().store(this);
    }

    ThreadParkedInFree(const ThreadParkedInFree&) = delete;
    ThreadParkedInFree& operator=(const ThreadParkedInFree&) = delete;

    ~ThreadParkedInFree() {
        if (!ready()) return;
        armed_.store(false);
        go_.store(true);  // frees A unparked if no fork came
        thread_.join();
        active().store(nullptr);
        if (!handedBack_.exchange(true)) sigaction(SIGSEGV, &previous_, nullptr);
        std::free(b_);
        for (void* spare : spares_) std::free(spare);
    }

    // False where A and B cannot be placed as the park needs.
    bool ready() const { return a_ != nullptr; }

    // Whether the thread faulted inside free() and waited there.
    bool wasParked() const { return everParked_.load(); }
    // Where a fork's child writes, from its fork handler, before anything
    // of the child can allocate: kCaught when its copy of the process has
    // the thread parked (the lock held), else kClear.
    static constexpr char kCaught = 'c', kClear = 'f';
    void reportChildTo(int fd) { reportFd_.store(fd); }

private:
    static constexpr std::size_t kChunk = 40000;  // pages, below any mmap threshold
    static constexpr std::int64_t kForkSleepNs = 200000000;
    static constexpr std::int64_t kLongestParkNs = 20000000000LL;
    static constexpr int kPlacings = 16;

    static std::atomic<ThreadParkedInFree*>& active() {
        static std::atomic<ThreadParkedInFree*> park{nullptr};
        return park;
    }

    // A, then B right behind it, with no room for a chunk between (one
    // takes four words at least; A's own rounding and B's header, less):
    // B's size is the word before B. The page holding it holds nothing but
    // A's end and B's start.
    void place() {
        for (int i = 0; i < kPlacings && a_ == nullptr; ++i) {
            void* a = std::malloc(kChunk);
            void* b = std::malloc(kChunk);
            if (a == nullptr || b == nullptr) {
                std::free(a);
                std::free(b);
                break;
            }
            const auto at = reinterpret_cast<std::uintptr_t>(a);
            const auto bt = reinterpret_cast<std::uintptr_t>(b);
            if (bt > at + kChunk && bt < at + kChunk + 4 * sizeof(std::size_t)) {
                a_ = a;
                b_ = b;
                page_ = reinterpret_cast<void*>((bt - sizeof(std::size_t)) & ~(pageSize_ - 1));
            } else {
                spares_.push_back(a);
                spares_.push_back(b);
            }
        }
        if (a_ == nullptr) {
            for (void* spare : spares_) std::free(spare);
            spares_.clear();
        }
    }

    void run() {
        tid_.store(syscall(SYS_gettid));
        while (!go_.load()) detail::pause1ms();
        if (inFork_.load()) {
            // Only from here to the fault is the process's own handler not in place.
            struct sigaction action = {};
            action.sa_sigaction = onFault;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, &previous_);
            handedBack_.store(false);
            mprotect(page_, pageSize_, PROT_NONE);
        }
        std::free(a_);  // with the page closed: parks in onFault, holding the lock
        done_.store(true);
    }

    // The first prepare handler: parks the thread, then lets the fork go on.
    static void prepare() {
        ThreadParkedInFree* park = active().load();
        if (park == nullptr || !park->armed_.exchange(false)) return;
        park->forker_.store(syscall(SYS_gettid));
        park->inFork_.store(true);
        park->go_.store(true);
        const std::int64_t until = detail::nowNs() + kLongestParkNs;
        while (!park->parked_.load() && !park->done_.load() && detail::nowNs() < until) detail::pause1ms();
    }

    static void inParent() {
        ThreadParkedInFree* park = active().load();
        if (park != nullptr && park->inFork_.load()) park->forkReturned_.store(true);
    }

    static void inChild() {
        ThreadParkedInFree* park = active().load();
        if (park == nullptr || !park->inFork_.load() || park->reportFd_.load() < 0) return;
        const char byte = park->parked_.load() ? kCaught : kClear;
        (void)!write(park->reportFd_.load(), &byte, 1);
    }

    // A fault that is not the park's goes to the handler the process had,
    // or, where it had none, is the fault it would have been.
    static void handBack(ThreadParkedInFree* park, int signal, siginfo_t* info, void* context) {
        const struct sigaction* previous = park != nullptr ? &park->previous_ : nullptr;
        if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0 && previous->sa_sigaction != nullptr) {
            previous->sa_sigaction(signal, info, context);
        } else if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
            previous->sa_handler(signal);
        } else {
            ::signal(SIGSEGV, SIG_DFL);
        }
    }

    static void onFault(int signal, siginfo_t* info, void* context) {
        ThreadParkedInFree* park = active().load();
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        const auto page = reinterpret_cast<std::uintptr_t>(park != nullptr ? park->page_ : nullptr);
        if (park == nullptr || address < page || address >= page + park->pageSize_ ||
            syscall(SYS_gettid) != park->tid_.load()) {
            handBack(park, signal, info, context);  // not ours
            return;
        }
        // The handler the process had (a JVM's, which -Xcheck:jni checks
        // every 10 ms) is back before the park begins.
        if (!park->handedBack_.exchange(true)) sigaction(SIGSEGV, &park->previous_, nullptr);
        park->everParked_.store(true);
        park->parked_.store(true);
        const std::int64_t until = detail::nowNs() + kLongestParkNs;
        std::int64_t asleepSince = -1;
        while (!park->forkReturned_.load() && detail::nowNs() < until) {
            if (detail::taskState(park->forker_.load()) != 'S') {
                asleepSince = -1;
            } else if (asleepSince < 0) {
                asleepSince = detail::nowNs();
            } else if (detail::nowNs() - asleepSince > kForkSleepNs) {
                break;  // the fork waits for the lock
            }
            detail::pause1ms();
        }
        park->parked_.store(false);
        mprotect(park->page_, park->pageSize_, PROT_READ | PROT_WRITE);
    }

    std::size_t pageSize_ = 0;
    void* a_ = nullptr;
    void* b_ = nullptr;
    void* page_ = nullptr;
    std::vector<void*> spares_;
    struct sigaction previous_ = {};
    std::thread thread_;
    std::atomic<long> tid_{0};
    std::atomic<long> forker_{0};
    std::atomic<int> reportFd_{-1};
    std::atomic<bool> armed_{true}, inFork_{false}, go_{false}, done_{false}, handedBack_{true};
    std::atomic<bool> parked_{false}, everParked_{false}, forkReturned_{false};
};

}  // namespace allocatorpark

#endif
