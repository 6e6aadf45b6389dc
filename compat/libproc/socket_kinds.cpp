/*
 * Keeps the inodes under one shared start time, so they are all dropped together.
 */
#include "socket_kinds.h"

#include <ctime>

namespace compat_libproc {

void OtherSocketMemory::forgetIfOld(int64_t now) {
  if (!inodes_.empty() && now - since_ >= keptNanoseconds) inodes_.clear();
}

bool OtherSocketMemory::known(uint64_t inode, int64_t now) {
  forgetIfOld(now);
  return inodes_.count(inode) != 0;
}

void OtherSocketMemory::learn(uint64_t inode, int64_t now) {
  forgetIfOld(now);
  // Later additions leave the start alone: inodes learnt at 0 s and 1.9 s are both forgotten at 2
  // s.
  if (inodes_.empty()) since_ = now;
  inodes_.insert(inode);
}

int64_t monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace compat_libproc
