// A TCP socket's record as the system fills it, from what the kernel reports
// about the socket. Pure functions, so that tests can give them any socket.
//
// The system keeps, for each internet socket, flags that say which IP versions
// the socket carries, and stores its addresses by them:
// - a socket of the IPv4 family carries INI_IPV4;
// - an IPv6 socket that is not connected carries INI_IPV6, and INI_IPV4 as
//   well when it is bound to the unspecified address :: without IPV6_V6ONLY
//   (it accepts both versions); bound to an IPv4-mapped address it carries
//   INI_IPV4 alone and holds the IPv4 address;
// - an IPv6 socket connected to an IPv4-mapped address carries INI_IPV4 alone
//   and holds both addresses as IPv4 addresses; connected otherwise, INI_IPV6
//   alone. A connection accepted by a listener of both versions follows the
//   version of the connection in the same way.
// An IPv4 address sits in the last four bytes of its 16-byte slot, after 12
// bytes of zero. A link-local IPv6 address carries the number of its interface
// in its second 16-bit word (network order), where the system keeps the scope
// of such an address.
#pragma once

#include "compat/libproc.h"
#include "socket_diag.h"

namespace compat_libproc {

// The system's TCP state for Linux's.
int systemTcpState(uint8_t linuxState);

// Fills a zeroed record with the socket's kind, family, state and ends.
void fillTcpRecord(const DiagSocket &socket, socket_fdinfo &record);

// Fills a zeroed record for a TCP socket that no kernel table lists (one that
// was never bound, or that a reset or close took out of every table): its kind
// and family, the closed state and no ends.
void fillUnlistedTcpRecord(int linuxFamily, socket_fdinfo &record);

}  // namespace compat_libproc
