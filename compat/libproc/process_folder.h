// The /proc/<pid> folder of the process that the calls are about, kept open
// from one call to the next about the same process: a search estimates and
// lists a process's descriptors and then reads their records one by one, and
// each of those reads is then a short one relative to the open folder rather
// than a walk of the whole path.
//
// An open /proc/<pid> folder stays the folder of the process it was opened
// for: once that process has ended, every read through it fails (ESRCH), even
// when a later process has taken the same pid, so a kept folder never answers
// for another process. A read that fails so through a folder kept from an
// earlier call is tried once more through a freshly opened one, which is about
// whatever process has the pid now. The kernel checks the caller's right to
// each file under the folder at every read, with the caller's ids of that
// moment, so keeping the folder open grants nothing. The folder is opened
// O_PATH and close-on-exec, and closed when another process is asked about or
// the program ends.
#pragma once

#include <cerrno>

namespace compat_libproc {

// The kept folder of process `pid`, opened if another process's (or none) is
// kept; `kept` tells whether it was opened by an earlier call. -1 with errno
// when /proc has no folder for the pid.
int processFolder(int pid, bool &kept);

// Closes the kept folder and opens that of `pid` afresh.
int reopenProcessFolder(int pid);

// Runs `read(folder)` (0, or -1 with errno set) through the folder of `pid`,
// once more through a fresh folder when it failed through a kept one whose
// process has ended. The folder read through, or -1 with errno set.
template <typename Read>
int readThroughProcessFolder(int pid, Read read) {
  bool kept = false;
  int folder = processFolder(pid, kept);
  if (folder < 0) return -1;
  if (read(folder) == 0) return folder;
  if (!kept || (errno != ESRCH && errno != ENOENT)) return -1;
  folder = reopenProcessFolder(pid);
  if (folder < 0 || read(folder) != 0) return -1;
  return folder;
}

}  // namespace compat_libproc
