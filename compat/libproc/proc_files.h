// The file-system calls that the Linux service makes on /proc, each wrapped once
// with the checks that it needs (interrupted calls retried, short reads
// continued), and holders that close what they open on every path.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace compat_libproc {

// An open descriptor, closed when the holder goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// An open directory stream, closed when the holder goes.
class Dir {
 public:
  explicit Dir(DIR *dir) : dir_(dir) {}
  // A stream over an open directory descriptor, which the stream then owns.
  explicit Dir(Fd folder);
  Dir(const Dir &) = delete;
  Dir &operator=(const Dir &) = delete;
  ~Dir();
  bool valid() const { return dir_ != nullptr; }
  // The next entry's name other than "." and "..", or an empty view at the end.
  std::string_view next();
  // The descriptor of the stream, for calls relative to the directory.
  int fd() const;

 private:
  DIR *dir_;
};

// Opens /proc/<pid> as a directory. Calls made relative to it concern that one
// process: once it has ended they fail, even if its pid is taken again.
Fd openProcessDir(int pid);

// Opens a folder of /proc/<pid> ("fd", for instance) as a directory.
Fd openProcessFolder(int pid, const char *name);

// Reads a whole file of /proc/<pid> ("statm", "status"). 0, or -1 with errno.
int readProcessFile(int pid, const char *name, std::string &text);

// Opens a directory relative to `dirFd` (or an absolute one) as a stream.
// Leaves errno set and an invalid holder on failure.
Dir openDirectoryAt(int dirFd, const char *path);

// Reads a whole file relative to `dirFd` into `text`. 0, or -1 with errno set.
int readFileAt(int dirFd, const char *path, std::string &text);

// Reads at most `limit` bytes of the start of a file relative to `dirFd`.
int readFilePrefixAt(int dirFd, const char *path, size_t limit, std::string &text);

// The target of a symbolic link relative to `dirFd`. 0, or -1 with errno set.
int readLinkAt(int dirFd, const char *path, std::string &target);

}  // namespace compat_libproc

namespace compat_libproc {

// Whether the caller may inspect the process whose /proc directory is open:
// the kernel lets it open the process's descriptor folder only when it could
// also read the process's memory (the same user, or a privileged caller).
// 0, or -1 with errno set.
int checkInspectable(int processDirFd);

}  // namespace compat_libproc
