/*
 * Remembers kernel threads between listings and decides from a release text whether remembering is
 * valid; recalled() and note() fill the set that the next listing consults.
 */
#include "kernel_threads.h"

#include <charconv>
#include <cstring>

namespace compat_libproc {

bool KernelThreadMemory::recalled(int pid, uint64_t inode) {
  if (!enabled_) return false;
  auto known = known_.find(pid);
  if (known == known_.end() || known->second != inode) return false;
  // Without this copy a recalled thread would drop out at endListing() and be read again every
  // second listing.
  seen_[pid] = inode;
  return true;
}

void KernelThreadMemory::note(int pid, uint64_t inode) {
  if (enabled_) seen_[pid] = inode;
}

bool kernelThreadsNeverExec(const char *release) {
  const char *end = release + std::strlen(release);
  unsigned major = 0, minor = 0;
  auto [afterMajor, majorError] = std::from_chars(release, end, major);
  if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return false;
  // Parsing stops at the first non-digit, so "5.19.0-rc1" gives 5 and 19.
  auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
  if (minorError != std::errc()) return false;
  return major > 5 || (major == 5 && minor >= 19);
}

}  // namespace compat_libproc
