/*
 * Holds one folder descriptor in a single slot, so opening a folder for another pid closes the
 * descriptor returned earlier.
 */
#include "process_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "proc_files.h"

namespace compat_libproc {
namespace {

struct KeptFolder {
  int pid = 0;
  Fd folder;
};

// Closed by its holder when the program ends.
KeptFolder kept;

}  // namespace

int reopenProcessFolder(int pid) {
  // Emptying the slot first means a failed open leaves nothing kept, and the next call tries
  // again.
  kept.pid = 0;
  kept.folder = Fd();
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  Fd folder = openPathAt(AT_FDCWD, path);
  if (!folder.valid()) return -1;
  kept.pid = pid;
  kept.folder = std::move(folder);
  return kept.folder.get();
}

int processFolder(int pid, bool &isKept) {
  isKept = kept.pid == pid && kept.folder.valid();
  return isKept ? kept.folder.get() : reopenProcessFolder(pid);
}

}  // namespace compat_libproc
