#include "proc_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "retry_eintr.h"

namespace compat_libproc {

std::string_view Dir::next() {
  for (;;) {
    if (at_ >= filled_) {
      if (!folder_.valid()) return {};
      long got = TESK_RETRY_EINTR(::syscall(SYS_getdents64, folder_.get(), buffer_, sizeof buffer_));
      if (got <= 0) return {};
      filled_ = static_cast<size_t>(got);
      // Only an empty reading is the end: the kernel may stop a reading
      // early, for a signal that arrives meanwhile.
      at_ = 0;
    }
    // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
    const char *entry = buffer_ + at_;
    unsigned short length = 0;
    std::memcpy(&length, entry + 16, sizeof length);
    if (length == 0) {
      filled_ = 0;
      return {};
    }
    at_ += length;
    std::string_view name(entry + 19);
    if (name != "." && name != "..") {
      std::memcpy(&inode_, entry, sizeof inode_);
      return name;
    }
  }
}

namespace {

int openAt(int dirFd, const char *path, int flags) {
  return TESK_RETRY_EINTR(::openat(dirFd, path, flags | O_CLOEXEC));
}

// Appends the rest of an open file to `text`. 0, or -1 with errno set.
int appendToEnd(int fd, std::string &text) {
  char chunk[4096];
  for (;;) {
    ssize_t got = TESK_RETRY_EINTR(::read(fd, chunk, sizeof chunk));
    if (got < 0) return -1;
    if (got == 0) return 0;
    text.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

Fd openProcessFolder(int pid, const char *name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
  return Fd(openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY));
}

int readProcessFile(int pid, const char *name, std::string &text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
  return readFileAt(AT_FDCWD, path, text);
}

Fd openProcessFile(int pid, const char *name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
  return Fd(openAt(AT_FDCWD, path, O_RDONLY));
}

int readProcessRecord(int pid, const char *name, std::string &text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
  return readRecordAt(AT_FDCWD, path, text);
}

Dir openDirectoryAt(int dirFd, const char *path) {
  return Dir(Fd(openAt(dirFd, path, O_RDONLY | O_DIRECTORY)));
}

int readFileAt(int dirFd, const char *path, std::string &text) {
  text.clear();
  Fd fd(openAt(dirFd, path, O_RDONLY));
  if (!fd.valid()) return -1;
  return appendToEnd(fd.get(), text);
}

int readRecord(int fd, std::string &text) {
  char chunk[4096];
  ssize_t got = TESK_RETRY_EINTR(::read(fd, chunk, sizeof chunk));
  if (got < 0) return -1;
  text.assign(chunk, static_cast<size_t>(got));
  if (static_cast<size_t>(got) < sizeof chunk) return 0;
  return appendToEnd(fd, text);
}

int readRecordAt(int dirFd, const char *path, std::string &text) {
  text.clear();
  Fd fd(openAt(dirFd, path, O_RDONLY));
  if (!fd.valid()) return -1;
  return readRecord(fd.get(), text);
}

int readLinkAt(int dirFd, const char *path, std::string &target) {
  char buffer[256];
  ssize_t length = ::readlinkat(dirFd, path, buffer, sizeof buffer);
  if (length < 0) return -1;
  // Targets longer than the buffer are files with long paths; their start is
  // enough to tell a socket or a pipe from a file.
  target.assign(buffer, static_cast<size_t>(length));
  return 0;
}

}  // namespace compat_libproc
