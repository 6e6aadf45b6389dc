// Where a socket descriptor's record comes from: the kernel's socket
// diagnostics, asked afresh at every call.
#pragma once

#include <cstdint>

#include "compat/libproc.h"

namespace compat_libproc {

// Fills a zeroed record for the socket with this inode that descriptor `fd` of
// the process whose /proc folder is open as `processDir` holds. A TCP socket
// gets a SOCKINFO_TCP record whatever its state; any other socket keeps the
// generic kind.
void describeSocket(int processDir, int fd, uint64_t inode, socket_fdinfo &record);

}  // namespace compat_libproc
