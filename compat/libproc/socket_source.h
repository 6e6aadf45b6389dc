// Where a socket descriptor's record comes from: the kernel's socket
// diagnostics, asked afresh at every call.
#pragma once

#include <cstdint>

#include "compat/libproc.h"

namespace compat_libproc {

// Fills a zeroed record for the socket with this inode that descriptor `fd` of
// process `pid` held when its link was read. A TCP socket gets a SOCKINFO_TCP
// record whatever its state; any other socket keeps the generic kind, and so
// does a descriptor that no longer holds that socket.
void describeSocket(int pid, int fd, uint64_t inode, socket_fdinfo &record);

}  // namespace compat_libproc
