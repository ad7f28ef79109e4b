// Forked children and their record files: the process and file work of
// the test-support natives, on plain C strings. A null pattern is refused
// like any other (nothing is done); a null info or message is empty.
#ifndef PINLARK_TESTSUPPORT_PROCESSRECORD_H
#define PINLARK_TESTSUPPORT_PROCESSRECORD_H

#include <sys/types.h>

#include <string>

namespace pinlark::testsupport {

// fork() whose child has SIGTERM's default action and the signal
// unblocked, whatever the parent does with it; the parent's signal mask
// and handlers are as they were. A SIGTERM sent to the child as soon as
// this returns in the parent is delivered, not lost.
pid_t forkWithDefaultSigterm();

// True when `name` is a regular file (after symbolic links): only those
// are records that may be read or removed.
bool isRecordFile(const std::string& name);

// Forks and, in the parent, writes the record named by `pattern` and `id`:
// fork()'s result and `info`. Returns fork()'s result (0 in the child,
// which writes nothing), or -1 without forking for a refused pattern.
// A record that cannot be written does not change the result.
int forkAndRecord(const char* pattern, int id, const char* info);

// The text of a recorded child that is still there (a signal could reach
// it), or "" when there is no record or no such process.
std::string recordedForkInfo(const char* pattern, int id);

// Sends SIGTERM to a recorded child (only a positive pid is one) and
// removes its record; does nothing where there is no record file.
void stopRecordedFork(const char* pattern, int id);

}  // namespace pinlark::testsupport

#endif
