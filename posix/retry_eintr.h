/*
 * Retrying a POSIX call that a signal interrupted, written once for every
 * program, compat/ and every test program that runs on a POSIX system:
 *
 *   ssize_t got = TESK_RETRY_EINTR(read(fd, buffer, size));
 *
 * The call is made again for as long as it fails with EINTR; the value (and
 * errno) are those of the last call. It serves calls that return -1 on
 * failure and may simply be repeated (read, write, open, wait, poll, ...).
 * close(2) is never repeated: a close that fails with EINTR has released the
 * descriptor on Linux and macOS, and a second close could end a descriptor
 * that has been opened again meanwhile.
 *
 * A macro rather than a function, so that C and C++ sources share it and each
 * call keeps its own result type (a GNU statement expression, which gcc and
 * clang, Apple's included, accept).
 */
#pragma once

#include <errno.h>

#define TESK_RETRY_EINTR(call)                                      \
  __extension__({                                                   \
    __typeof__(call) tesk_retry_result_;                            \
    do {                                                            \
      tesk_retry_result_ = (call);                                  \
    } while (tesk_retry_result_ == -1 && errno == EINTR);           \
    tesk_retry_result_;                                             \
  })
