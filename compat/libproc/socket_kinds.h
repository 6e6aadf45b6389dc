// The sockets lately found not to be TCP ones, by inode, so that a later
// record of the same socket needs no second question about its protocol.
//
// A socket keeps its protocol for its whole life, and its inode number names
// it while it lives; but Linux numbers socket inodes from one 32-bit counter
// that wraps and is not checked for numbers in use, so a number may name
// another socket after some 2^32 sockets have been made. What is known is
// therefore forgotten a fixed time after the first thing was learnt: no
// system makes 2^32 sockets in a few seconds. Only what the kernel said of a
// socket that the descriptor still held after it was asked is learnt.
#pragma once

#include <cstdint>
#include <unordered_set>

namespace compat_libproc {

class OtherSocketMemory {
 public:
  // How long what is learnt is kept, in nanoseconds of the monotonic clock.
  static constexpr int64_t keptNanoseconds = 2'000'000'000;

  // Whether the socket with this inode was found not to be a TCP one, at
  // `now`: never by what was learnt `keptNanoseconds` or more before.
  bool known(uint64_t inode, int64_t now);
  // The socket with this inode is not a TCP one, as the kernel said at `now`.
  void learn(uint64_t inode, int64_t now);

 private:
  void forgetIfOld(int64_t now);

  std::unordered_set<uint64_t> inodes_;
  int64_t since_ = 0;  // when the oldest of `inodes_` was learnt
};

// The monotonic clock, in nanoseconds.
int64_t monotonicNanoseconds();

}  // namespace compat_libproc
