#include "ProcessRecord.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "ForkSignals.h"
#include "ProcessStart.h"
#include "RecordFile.h"
#include "RecordName.h"
#include "RecordWrite.h"

namespace pinlark::testsupport {
namespace {

struct timespec changedAt(const struct stat& st) {
    return st.st_mtim;
}

}  // namespace

// Anything else under a record's name (a device, a FIFO, a directory) is
// neither read, which could block, nor removed, which as root could
// delete a device node.
std::optional<struct stat> recordFileStatus(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

bool isRecordFile(const std::string& name) {
    return recordFileStatus(name).has_value();
}

int forkAndRecord(const char* pattern, int id, const char* info) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return -1;
    const pid_t pid = forkWithDefaultEndSignals();
    if (pid == 0) return 0;  // the child writes nothing
    // Stamped with the fine clock read now, after the child started: the
    // stamp a file system gives comes from the coarse clock and may trail
    // by several ticks, older than the child (see mayBeRecordedChild).
    struct timespec forked;
    const bool haveForked = pid > 0 && clock_gettime(CLOCK_REALTIME, &forked) == 0;
    // A record that cannot be written only means the child cannot be
    // found later; the fork's result is still the caller's.
    writeRecordFile(*name, recordBytes(pid, info == nullptr ? "" : info), haveForked ? &forked : nullptr);
    return pid;
}

std::string recordedForkInfo(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return "";
    const std::optional<struct stat> status = recordFileStatus(*name);
    if (!status) return "";
    std::ifstream record(*name, std::ios::binary);
    if (!record.is_open()) return "";
    RecordLineReader reader(record);
    const int pid = parseRecordNumber(reader.readLine());
    if (kill(pid, 0) != 0) return "";
    if (pid > 0 && !mayBeRecordedChild(pid, changedAt(*status))) return "";
    return forkInfoText(pid, reader.readLine());
}

void stopRecordedFork(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return;
    const std::optional<struct stat> status = recordFileStatus(*name);
    if (!status) return;
    {
        std::ifstream record(*name, std::ios::binary);
        if (!record.is_open()) return;
        const std::optional<int> pid = recordedChildPid(record);
        if (pid && mayBeRecordedChild(*pid, changedAt(*status))) kill(*pid, SIGTERM);
    }
    unlink(name->c_str());
}

}  // namespace pinlark::testsupport
