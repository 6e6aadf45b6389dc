// The kernel threads that the latest listing saw, so that the next listing
// passes over them without reading their stat again.
//
// A kernel thread stays one for its whole life: on Linux 5.19 and later a
// kernel thread cannot exec (user-mode helpers and init start as user-mode
// threads), so the flag never leaves a task, and no user process ever gains
// it. Each is known by its pid and the inode number of its /proc/<pid> folder,
// which the listing's directory reading gives for free: a later process with
// the same pid gets a folder inode of its own (the kernel numbers inodes from
// one counter), and a folder that the kernel drops and makes again under
// memory pressure gets a new number too, which only costs one more read.
// Older kernels remember nothing.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace compat_libproc {

class KernelThreadMemory {
 public:
  explicit KernelThreadMemory(bool threadsNeverExec) : enabled_(threadsNeverExec) {}
  // A listing begins: what it sees replaces what the one before it saw.
  void beginListing() { seen_.clear(); }
  // Whether the folder with this pid and inode was a kernel thread's at the
  // listing before; if so, this listing has seen it as well.
  bool recalled(int pid, uint64_t inode);
  // This listing read the folder with this pid and inode as a kernel thread's.
  void note(int pid, uint64_t inode);
  // The listing has ended: what it saw is what the next one recalls.
  void endListing() { known_.swap(seen_); }

 private:
  bool enabled_;
  std::unordered_map<int, uint64_t> known_, seen_;
};

// Whether the running kernel is one whose kernel threads never exec
// (release 5.19 or later), from the release text that uname gives.
bool kernelThreadsNeverExec(const char *release);

}  // namespace compat_libproc
