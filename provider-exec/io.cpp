/*
 * Wraps blocking system calls so that callers see either completion or a real error, with errno
 * preserved where they may still need it.
 */
#include "io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "retry_eintr.h"

int write_all(int fd, const void *bytes, size_t length) {
  const char *next = static_cast<const char *>(bytes);
  while (length > 0) {
    ssize_t written = TESK_RETRY_EINTR(write(fd, next, length));
    if (written < 0) return -1;
    // After a short write, say 3 of 10 bytes, the next round sends the remaining 7.
    next += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

int set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return -1;
  return 0;
}

pid_t wait_retrying(pid_t pid, int *status, int options) {
  return TESK_RETRY_EINTR(waitpid(pid, status, options));
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  // The wait blocks until the child is gone, so no zombie remains and its pid is not reused before
  // then.
  wait_retrying(pid, &status, 0);
}

void close_quietly(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

int monotonic_ns(int64_t *now) {
  timespec reading{};
  if (clock_gettime(CLOCK_MONOTONIC, &reading) != 0) return -1;
  *now = static_cast<int64_t>(reading.tv_sec) * 1000000000 + reading.tv_nsec;
  return 0;
}
