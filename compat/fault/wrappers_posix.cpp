// The POSIX calls that the macOS programs make themselves, failed on request
// (compat/fault.h). A test build links this file with -Wl,--wrap=<call> for
// each call below (tesk_fault_wrap in CMakeLists.txt), so the program's calls
// come here first and reach the system through __real_<call> unless a failure
// is armed for them. Each failure takes the form the call's manual gives it:
// -1 (or a null or short result) with errno set.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "compat/fault.h"

using compat::fault::should_fail;

extern "C" {

pid_t __real_fork(void);
int __real_pipe(int ends[2]);
int __real_poll(struct pollfd *fds, nfds_t count, int timeout);
int __real_pselect(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                   const struct timespec *timeout, const sigset_t *mask);
int __real_clock_gettime(clockid_t clock, struct timespec *reading);
ssize_t __real_read(int fd, void *bytes, size_t length);
ssize_t __real_write(int fd, const void *bytes, size_t length);
size_t __real_fwrite(const void *bytes, size_t size, size_t count, FILE *stream);
int __real_fflush(FILE *stream);
int __real_dup2(int from, int to);
int __real_sigaction(int signal_number, const struct sigaction *action, struct sigaction *old);
int __real_sigprocmask(int how, const sigset_t *set, sigset_t *old);
int __real_sigpending(sigset_t *set);
pid_t __real_waitpid(pid_t pid, int *status, int options);
int __real_kill(pid_t pid, int signal_number);
int __real_open(const char *path, int flags, ...);
pid_t __real_setsid(void);
int __real_setpgid(pid_t pid, pid_t group);
int __real_chdir(const char *path);
int __real_fcntl(int fd, int command, ...);
int __real_setenv(const char *name, const char *value, int overwrite);
int __real_execvp(const char *file, char *const argv[]);

}  // extern "C"

namespace {

// -1 with errno when the call is to fail, 0 otherwise.
int refused(const char *call, int fd = -1) {
  int error = should_fail(call, fd);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

extern "C" {

pid_t __wrap_fork(void) { return refused("fork") != 0 ? -1 : __real_fork(); }

int __wrap_pipe(int ends[2]) { return refused("pipe") != 0 ? -1 : __real_pipe(ends); }

int __wrap_poll(struct pollfd *fds, nfds_t count, int timeout) {
  return refused("poll") != 0 ? -1 : __real_poll(fds, count, timeout);
}

int __wrap_pselect(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                   const struct timespec *timeout, const sigset_t *mask) {
  if (refused("pselect") != 0) return -1;
  return __real_pselect(count, readable, writable, failed, timeout, mask);
}

int __wrap_clock_gettime(clockid_t clock, struct timespec *reading) {
  return refused("clock_gettime") != 0 ? -1 : __real_clock_gettime(clock, reading);
}

ssize_t __wrap_read(int fd, void *bytes, size_t length) {
  return refused("read", fd) != 0 ? -1 : __real_read(fd, bytes, length);
}

ssize_t __wrap_write(int fd, const void *bytes, size_t length) {
  return refused("write", fd) != 0 ? -1 : __real_write(fd, bytes, length);
}

// A refused fwrite writes nothing, as one whose buffer could not be written.
size_t __wrap_fwrite(const void *bytes, size_t size, size_t count, FILE *stream) {
  return refused("fwrite", fileno(stream)) != 0 ? 0 : __real_fwrite(bytes, size, count, stream);
}

int __wrap_fflush(FILE *stream) {
  if (stream == nullptr || refused("fflush", fileno(stream)) == 0) return __real_fflush(stream);
  return EOF;
}

int __wrap_dup2(int from, int to) { return refused("dup2", to) != 0 ? -1 : __real_dup2(from, to); }

int __wrap_sigaction(int signal_number, const struct sigaction *action, struct sigaction *old) {
  return refused("sigaction") != 0 ? -1 : __real_sigaction(signal_number, action, old);
}

int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  return refused("sigprocmask") != 0 ? -1 : __real_sigprocmask(how, set, old);
}

int __wrap_sigpending(sigset_t *set) {
  return refused("sigpending") != 0 ? -1 : __real_sigpending(set);
}

pid_t __wrap_waitpid(pid_t pid, int *status, int options) {
  return refused("waitpid") != 0 ? -1 : __real_waitpid(pid, status, options);
}

int __wrap_kill(pid_t pid, int signal_number) {
  return refused("kill") != 0 ? -1 : __real_kill(pid, signal_number);
}

int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return refused("open") != 0 ? -1 : __real_open(path, flags, mode);
}

pid_t __wrap_setsid(void) { return refused("setsid") != 0 ? -1 : __real_setsid(); }

int __wrap_setpgid(pid_t pid, pid_t group) {
  return refused("setpgid") != 0 ? -1 : __real_setpgid(pid, group);
}

int __wrap_chdir(const char *path) { return refused("chdir") != 0 ? -1 : __real_chdir(path); }

// The third argument is an int or a pointer; passed on as the word it is.
int __wrap_fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void *argument = va_arg(rest, void *);
  va_end(rest);
  return refused("fcntl", fd) != 0 ? -1 : __real_fcntl(fd, command, argument);
}

int __wrap_setenv(const char *name, const char *value, int overwrite) {
  return refused("setenv") != 0 ? -1 : __real_setenv(name, value, overwrite);
}

int __wrap_execvp(const char *file, char *const argv[]) {
  return refused("execvp") != 0 ? -1 : __real_execvp(file, argv);
}

}  // extern "C"
