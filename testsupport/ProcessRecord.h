// Forked children and their record files: the process and file work of
// the test-support natives, on plain C strings. A null pattern is refused
// like any other (nothing is done); a null info or message is empty.
#ifndef PINLARK_TESTSUPPORT_PROCESSRECORD_H
#define PINLARK_TESTSUPPORT_PROCESSRECORD_H

#include <sys/types.h>

#include <string>

#include "RecordStart.h"

namespace pinlark::testsupport {

// Whether `name` is a record that may be read or removed: a plain file
// of ours (see OwnRecord::open), never a symbolic link.
bool isRecordFile(const std::string& name);

// Writes the record `name` for `pid`, what fork() returned in the parent:
// the number and `info` and, for a child /proc shows, its start (so that
// no clock is needed to tell it from a later owner of its pid) where
// `startPlaces` allows (see writeRecordFile).
void recordChild(const std::string& name, int pid, const char* info, unsigned startPlaces = kEveryStartPlace);

// Forks (see forkWithDefaultEndSignals) and, in the parent, writes the
// record named by `pattern` and `id`: fork()'s result and `info`, as
// writeRecordFile allows. Returns fork()'s result (0 in the child, which
// writes nothing), or -1 without forking for a refused pattern. A record
// that cannot be written does not change the result.
int forkAndRecord(const char* pattern, int id, const char* info);

// The text of a recorded child that is still there (a signal could reach
// it and it is no stranger with a reused pid, see mayBeRecordedChild), or
// "" when there is no record or no such process. A first line of 0 or no
// number probes our own process group, as read.
std::string recordedForkInfo(const char* pattern, int id);

// Sends SIGTERM to a recorded child (only a positive pid is one, and no
// stranger that now has its pid) and removes its record; does nothing
// where there is no record file.
void stopRecordedFork(const char* pattern, int id);

}  // namespace pinlark::testsupport

#endif
