#include "ProcessRecord.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "ForkSignals.h"
#include "ProcessStart.h"
#include "RecordFile.h"
#include "RecordName.h"
#include "RecordRead.h"
#include "RecordStart.h"
#include "RecordWrite.h"

namespace pinlark::testsupport {
namespace {

// Whether the positive `pid` a record names is the child it was written
// for: by the child's start the record keeps, else (a record written
// before starts were recorded, or by hand) by the record's stamp.
bool namesItsChild(const OwnRecord& record, int pid) {
    const std::optional<std::uint64_t> start =
        keptStart(record.descriptor(), record.status(), record.bytes(), record.complete());
    return mayBeRecordedChild(pid, record.status().st_mtim, start);
}

}  // namespace

bool isRecordFile(const std::string& name) {
    return OwnRecord::open(name).has_value();
}

void recordChild(const std::string& name, int pid, const char* info, unsigned startPlaces) {
    // Stamped with the fine clock read now, after the child started, where
    // the stamp does not hold the start: the stamp a file system gives
    // comes from the coarse clock and may trail by several ticks, older
    // than the child. Only records without the child's start (older ones,
    // hand-written ones) are judged by it.
    struct timespec forked;
    const bool haveForked = pid > 0 && clock_gettime(CLOCK_REALTIME, &forked) == 0;
    // Read before anyone can have reaped the child, so no other process
    // can have its pid yet; no wall-clock step changes a start since boot.
    const std::optional<std::uint64_t> start = processStartTicks(pid);
    // A record that cannot be written only means the child cannot be
    // found later; the fork's result is still the caller's.
    writeRecordFile(name, recordBytes(pid, info == nullptr ? "" : info), haveForked ? &forked : nullptr, start,
                    startPlaces);
}

int forkAndRecord(const char* pattern, int id, const char* info) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return -1;
    const pid_t pid = forkWithDefaultEndSignals();
    if (pid == 0) return 0;  // the child writes nothing
    recordChild(*name, pid, info);
    return pid;
}

std::string recordedForkInfo(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return "";
    const std::optional<OwnRecord> record = OwnRecord::open(*name);
    if (!record) return "";
    std::istringstream lines(record->bytes());
    RecordLineReader reader(lines);
    const int pid = parseRecordNumber(reader.readLine());
    if (kill(pid, 0) != 0) return "";
    if (pid > 0 && !namesItsChild(*record, pid)) return "";
    return forkInfoText(pid, reader.readLine());
}

void stopRecordedFork(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return;
    const std::optional<OwnRecord> record = OwnRecord::open(*name);
    if (!record) return;  // not ours: nothing signalled, nothing removed
    std::istringstream lines(record->bytes());
    const std::optional<int> pid = recordedChildPid(lines);
    if (pid && namesItsChild(*record, *pid)) kill(*pid, SIGTERM);
    record->removeName(*name);
}

}  // namespace pinlark::testsupport
