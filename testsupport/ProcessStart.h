// Whether the process that now has a record's pid is the child the record
// was written for. A record outlives its child: once the child has ended
// and been reaped, the kernel hands its pid to the next process that
// needs one.
//
// A record written here holds its child's start as /proc/<pid>/stat gives
// it (clock ticks since boot), read by the parent just after the fork,
// before anyone can have reaped the child: the process with the pid is the
// child exactly when its start is that one. No clock is read, so no step
// of the wall clock (a board without a battery-backed clock is stepped by
// NTP after boot) changes the answer. Limits: a start is known to a tick,
// and pids are handed out in turn, so a pid would have to come round again
// within its child's first tick to pass; a record read in another time
// namespace than it was written in (another boot-clock offset, which
// /proc adds to every start) names no one.
//
// A record without a start (written by an earlier version or by hand) is
// judged by its stamp instead. Its child started before it was written;
// a process that started clearly after the record was last changed is a
// stranger. Compared on one clock, time since boot: the record's
// modification time is wall-clock time, moved onto the boot clock by the
// present distance between the two clocks. The records written here are
// stamped with the fine wall clock read after the fork; a file system's
// own stamps come from the coarse clock, which trails the fine one by a
// tick and, when ticks are held up (a virtual machine's timekeeping CPU
// not run by the host), by several.
//
// Limits of the stamp:
// - Granularity: the start is known to a tick (10 ms where USER_HZ is
//   100), a stamp the file system gives lags the write by a kernel tick
//   (the allowance) or more, and some file systems keep whole seconds (FAT,
//   two). A pid handed out again within that allowance and a tick of the
//   record's stamp passes as the child; that needs the child to end, be
//   reaped and its pid to come round again in those few milliseconds.
// - A record changed later (rewritten by hand, touched) lets every process
//   that started before that change pass, as a hand-written record naming
//   an older live process always has. A second wrapperForkSet overwrites
//   the record with its own child, so that is no loss.
// - A wall clock set forward after the record was written makes the record
//   look older: its own child would then be refused (set back, strangers
//   pass). Slewing (NTP) moves both clocks alike and does no harm; a stamp
//   from another machine's clock (a network file system) counts its skew.
//   This is why records hold the start.
// - A record written before the last boot is older than every process, so
//   it names no one, as it should.
//
// Either way: without a /proc of this process's pid namespace (none
// mounted, or one of another namespace), or for a record without a start
// either clock, nothing can be told apart and the record is trusted, as it
// always was. Between the check and the signal the child could still end,
// be reaped and its pid be taken: a window of microseconds, not of a test
// run.
#ifndef PINLARK_TESTSUPPORT_PROCESSSTART_H
#define PINLARK_TESTSUPPORT_PROCESSSTART_H

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace pinlark::testsupport {

// The start time (the 22nd field, clock ticks since boot) in the text of a
// /proc/<pid>/stat file, or nullopt when it has none. The command name in
// parentheses may hold blanks and parentheses of its own.
std::optional<std::uint64_t> statStartTicks(std::string_view stat);

// The clocks the comparison reads, in nanoseconds.
struct StartClocks {
    std::int64_t tickNs;       // one tick of /proc's start times
    std::int64_t stampLagNs;   // how far a file's stamp may lag its write
    std::int64_t wallMinusBootNs;  // wall-clock time less time since boot, now
};

// True when a process that started at `startTicks` started after the
// record last changed at wall-clock time `recordChanged` by more than the
// clocks' granularity allows, and so cannot be its child. A stamp of whole
// seconds (no nanoseconds) is taken to come from a file system that keeps
// only those, which may have cut up to two seconds.
bool startedAfterRecord(std::uint64_t startTicks, const struct timespec& recordChanged,
                        const StartClocks& clocks);

// Wall-clock time less time since boot, read through `readClock` (the
// signature of clock_gettime): the wall clock read before the boot clock,
// so a pause between the reads can only make a record look later, on its
// child's side, never earlier. Of a few tries the one whose wall-clock
// reads either side of the boot clock are closest is kept. Nullopt when a
// clock cannot be read or the wall clock went back inside every try.
std::optional<std::int64_t> wallMinusBootNs(int (*readClock)(clockid_t, struct timespec*));

// This machine's clocks, or nullopt when one cannot be read.
std::optional<StartClocks> currentStartClocks();

// The start of `pid` (positive) in clock ticks since boot, as a /proc of
// this process's pid namespace shows it, or nullopt.
std::optional<std::uint64_t> processStartTicks(pid_t pid);

// False when `pid` (positive) is not the child of a record: /proc no
// longer shows it (it ended in the meantime) while it shows this process,
// or shows a start other than `recordedStart`, the child's own start the
// record holds; for a record without one, a start after `recordChanged`,
// the record's stamp (startedAfterRecord). True when it may be the child,
// and whenever /proc or the clocks cannot tell (no /proc of ours, a clock
// that cannot be read, a stat line without a start).
bool mayBeRecordedChild(pid_t pid, const struct timespec& recordChanged,
                        std::optional<std::uint64_t> recordedStart = std::nullopt);

}  // namespace pinlark::testsupport

#endif
