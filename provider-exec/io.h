// The supervisor's thin wrappers around blocking descriptor, wait and clock
// calls. Every read, write and wait of the supervisor is retried after EINTR,
// through these wrappers or TESK_RETRY_EINTR (posix/retry_eintr.h), so that
// the callers deal only with real outcomes. Two waits look again at their
// state after an interruption instead of repeating the same call: the
// leader's pselect at the gate (a caught stop signal ends the wait) and the
// watcher's poll (its time-out is computed anew from the deadline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

inline constexpr int64_t ns_per_ms = 1000000;

// Writes all `length` bytes, retrying after EINTR and after short writes.
// 0 when everything is out, -1 on any other error (errno kept).
int write_all(int fd, const void *bytes, size_t length);

// Adds FD_CLOEXEC to the descriptor's flags: 0, or -1 with errno.
int set_cloexec(int fd);

// waitpid(2) repeated while it fails with EINTR.
pid_t wait_retrying(pid_t pid, int *status, int options);

// Sends SIGKILL to one child and reaps it.
void kill_and_reap(pid_t pid);

// close(2) whose result does not matter to the caller. A close that fails with
// EINTR has still released the descriptor on Linux and macOS, so it is never
// repeated.
void close_quietly(int fd);

// The current CLOCK_MONOTONIC time in nanoseconds: 0, or -1 when the clock
// cannot be read.
int monotonic_ns(int64_t *now);
