// The kernel's socket diagnostics (sock_diag over netlink) for TCP sockets: a
// dump of every TCP socket of one address family in this network namespace, in
// every state, and the lookup of one socket by its ends and its cookie. Each
// answer is the kernel's state at the moment of the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace compat_libproc {

// What the kernel reports about one TCP socket, in Linux's own terms.
struct DiagSocket {
  int family = 0;        // AF_INET or AF_INET6 (Linux's numbers)
  uint8_t state = 0;     // Linux's TCP state (TCP_ESTABLISHED is 1 ... TCP_CLOSE is 7)
  std::array<uint8_t, 16> localAddress{};   // network order; 4 bytes for AF_INET
  std::array<uint8_t, 16> remoteAddress{};
  uint16_t localPort = 0;                   // host order
  uint16_t remotePort = 0;
  uint32_t interface = 0;                   // the device the socket is bound to, 0 for none
  std::array<uint32_t, 2> cookie{};         // the kernel's identity of the socket object
  uint64_t inode = 0;                       // 0 for sockets that no descriptor holds
  bool v6Only = false;                      // IPV6_V6ONLY, reported for unconnected sockets
};

// Linux's TCP states that the diagnostics report.
inline constexpr uint8_t linuxTcpListen = 10;
inline constexpr uint8_t linuxTcpClose = 7;
// A socket that is bound but neither listening nor connected (kernel 6.5 on);
// the kernel lists it only when this state is asked for.
inline constexpr uint8_t linuxTcpBoundInactive = 13;

// Reads the netlink messages of one reply into `sockets`. 1 when more messages
// of a dump follow, 0 at the dump's end or after the one answer of a lookup,
// -1 with `error` set to the kernel's errno for an error message or to EPROTO
// for a malformed message.
int parseDiagReply(const uint8_t *data, size_t size, std::vector<DiagSocket> &sockets, int &error);

// Every TCP socket of the family in this process's network namespace, in every
// state including bound-only ones. 0, or -1 with errno set.
int dumpTcpSockets(int family, std::vector<DiagSocket> &sockets);

// The descriptor of the socket that the queries are asked through, or -1
// while none is open.
int diagnosticsDescriptor();

// The kernel's current record of the socket that `known` names by its ends and
// cookie. 0 and the record; -1 with errno ENOENT when no socket has those ends
// and that cookie now, other errnos for a failed query.
int lookupTcpSocket(const DiagSocket &known, DiagSocket &current);

}  // namespace compat_libproc
