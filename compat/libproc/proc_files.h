// The file-system calls that the Linux service makes on /proc, each wrapped once
// with the checks that it needs (interrupted calls retried, short reads
// continued), and holders that close what they open on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fd_owner.h"

namespace compat_libproc {

using compat::Fd;

// An open directory read entry by entry straight from the kernel (getdents64),
// closed when the holder goes.
class Dir {
 public:
  explicit Dir(Fd folder) : folder_(std::move(folder)) {}
  Dir(const Dir &) = delete;
  Dir &operator=(const Dir &) = delete;
  bool valid() const { return folder_.valid(); }
  // The next entry's name other than "." and "..", or an empty view at the end
  // (or when the directory cannot be read further).
  std::string_view next();
  // The inode number of the entry that next() gave last.
  uint64_t inode() const { return inode_; }
  // The directory's descriptor, for calls relative to it.
  int fd() const { return folder_.get(); }
  // The directory's descriptor, handed over to the caller.
  Fd take() { return std::move(folder_); }

 private:
  Fd folder_;
  alignas(8) char buffer_[16384];
  size_t filled_ = 0;
  size_t at_ = 0;
  uint64_t inode_ = 0;
};

// Opens a folder of /proc/<pid> ("fd", for instance) as a directory.
Fd openProcessFolder(int pid, const char *name);

// Reads a whole file of /proc/<pid> ("net/tcp"). 0, or -1 with errno.
int readProcessFile(int pid, const char *name, std::string &text);

// Reads a file of /proc/<pid> that holds one short record ("stat", "statm",
// "status"). 0, or -1 with errno.
int readProcessRecord(int pid, const char *name, std::string &text);

// Opens a directory relative to `dirFd` (or an absolute one) as a stream.
// Leaves errno set and an invalid holder on failure.
Dir openDirectoryAt(int dirFd, const char *path);

// Reads a whole file relative to `dirFd` into `text`. 0, or -1 with errno set.
int readFileAt(int dirFd, const char *path, std::string &text);

// Opens a file of /proc/<pid> for reading. Leaves errno set and an invalid
// holder on failure.
Fd openProcessFile(int pid, const char *name);

// Reads an open file of one short record (below) into `text`. 0, or -1 with
// errno set.
int readRecord(int fd, std::string &text);

// Reads a file of one short record relative to `dirFd`: /proc makes such a
// record whole at the first read and hands it over whole, so a read that
// leaves room in the buffer has reached the end and no second read is made.
// A record that fills the buffer is read on to its end. 0, or -1 with errno.
int readRecordAt(int dirFd, const char *path, std::string &text);

// The target of a symbolic link relative to `dirFd`. 0, or -1 with errno set.
int readLinkAt(int dirFd, const char *path, std::string &target);

}  // namespace compat_libproc
