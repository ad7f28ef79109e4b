#include "ProcessRecord.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "RecordFile.h"
#include "RecordName.h"

namespace pinlark::testsupport {
namespace {

void writeRecord(const std::string& name, int pid, const char* info) {
    const std::string bytes = recordBytes(pid, info == nullptr ? "" : info);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A record that cannot be written only means the child cannot be
    // found later; the fork's result is still the caller's.
}

}  // namespace

// A forked HotSpot child inherits a SIGTERM handler that only wakes the
// JVM's signal dispatcher thread, which the child does not have: SIGTERM
// would be lost on it and a stop could not end it. So the child gets the
// default action back. The parent may send SIGTERM as soon as fork
// returns, before the child has run at all; SIGTERM stays blocked across
// the fork so that such a signal waits in the child until then.
pid_t forkWithDefaultSigterm() {
    sigset_t sigterm;
    sigemptyset(&sigterm);
    sigaddset(&sigterm, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &sigterm, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &sigterm, nullptr);
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

// Anything else under a record's name (a device, a FIFO, a directory) is
// neither read, which could block, nor removed, which as root could
// delete a device node.
bool isRecordFile(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int forkAndRecord(const char* pattern, int id, const char* info) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name) return -1;
    const pid_t pid = forkWithDefaultSigterm();
    if (pid == 0) return 0;  // the child writes nothing
    writeRecord(*name, pid, info);
    return pid;
}

std::string recordedForkInfo(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name || !isRecordFile(*name)) return "";
    std::ifstream record(*name, std::ios::binary);
    if (!record.is_open()) return "";
    RecordLineReader reader(record);
    const int pid = parseRecordNumber(reader.readLine());
    if (kill(pid, 0) != 0) return "";
    return forkInfoText(pid, reader.readLine());
}

void stopRecordedFork(const char* pattern, int id) {
    const std::optional<std::string> name = recordName(pattern, id);
    if (!name || !isRecordFile(*name)) return;
    {
        std::ifstream record(*name, std::ios::binary);
        if (!record.is_open()) return;
        if (const std::optional<int> pid = recordedChildPid(record)) kill(*pid, SIGTERM);
    }
    unlink(name->c_str());
}

}  // namespace pinlark::testsupport
