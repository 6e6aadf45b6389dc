/*
 * Turns the kernel's report of a socket into the system's record, choosing the version flags first
 * because they decide how the addresses are stored. Both ends are stored under the same flags, so
 * they share one form. Fields that are not set here keep the zeros of the caller's record.
 */
#include "socket_record.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace compat_libproc {
namespace {

// The system's numbers for what the record names.
constexpr int systemInet = 2;
constexpr int systemInet6 = 30;
constexpr int systemStream = 1;
constexpr int systemTcp = 6;

using Address = std::array<uint8_t, 16>;

bool isUnspecified(const Address &address) {
  for (uint8_t byte : address)
    if (byte != 0) return false;
  return true;
}

bool isMapped(const Address &address) {
  for (size_t i = 0; i < 10; ++i)
    if (address[i] != 0) return false;
  return address[10] == 0xff && address[11] == 0xff;
}

// Tests the top ten bits: second bytes 0x80 to 0xbf match after 0xfe, while 0xc0 does not.
bool isLinkLocal(const Address &address) { return address[0] == 0xfe && (address[1] & 0xc0) == 0x80; }

bool connected(uint8_t linuxState) {
  // Any other number counts as connected, so a socket in SYN_SENT (2) or TIME_WAIT (6) takes its
  // version from its remote address.
  return linuxState != linuxTcpListen && linuxState != linuxTcpClose && linuxState != linuxTcpBoundInactive;
}

uint8_t versionFlags(const DiagSocket &socket) {
  if (socket.family == AF_INET) return INI_IPV4;
  if (connected(socket.state)) return isMapped(socket.remoteAddress) ? INI_IPV4 : INI_IPV6;
  if (isMapped(socket.localAddress)) return INI_IPV4;
  if (isUnspecified(socket.localAddress) && !socket.v6Only) return INI_IPV4 | INI_IPV6;
  return INI_IPV6;
}

// Stores one address by the socket's flags: an IPv4 one from its four bytes
// (the last four of a mapped address), an IPv6 one whole, with the scope of a
// link-local address embedded.
template <typename Slot>
void storeAddress(const DiagSocket &socket, const Address &address, uint8_t flags, Slot &slot) {
  // This compares the whole value, not one bit: a socket with both flags must keep its
  // sixteen-byte form.
  if (flags == INI_IPV4) {
    const uint8_t *four = socket.family == AF_INET ? address.data() : address.data() + 12;
    std::memcpy(&slot.ina_46.i46a_addr4, four, 4);
    return;
  }
  Address stored = address;
  // A second word that is already set is left alone, and without a bound device there is no scope
  // to embed.
  if (isLinkLocal(stored) && socket.interface != 0 && stored[2] == 0 && stored[3] == 0) {
    // Interface 300 (0x012c) becomes the bytes 01 2c; only the low sixteen bits of the number fit.
    stored[2] = static_cast<uint8_t>(socket.interface >> 8);
    stored[3] = static_cast<uint8_t>(socket.interface);
  }
  std::memcpy(&slot.ina_6, stored.data(), stored.size());
}

void fillKind(int linuxFamily, socket_fdinfo &record) {
  record.psi.soi_kind = SOCKINFO_TCP;
  record.psi.soi_family = linuxFamily == AF_INET ? systemInet : systemInet6;
  record.psi.soi_type = systemStream;
  record.psi.soi_protocol = systemTcp;
}

}  // namespace

int systemTcpState(uint8_t linuxState) {
  switch (linuxState) {
    case 1: return TSI_S_ESTABLISHED;
    case 2: return TSI_S_SYN_SENT;
    case 3: return TSI_S_SYN_RECEIVED;
    case 4: return TSI_S_FIN_WAIT_1;
    case 5: return TSI_S_FIN_WAIT_2;
    case 6: return TSI_S_TIME_WAIT;
    case 8: return TSI_S__CLOSE_WAIT;
    case 9: return TSI_S_LAST_ACK;
    case 10: return TSI_S_LISTEN;
    case 11: return TSI_S_CLOSING;
    case 12: return TSI_S_SYN_RECEIVED;  // a connection request not yet accepted
    default: return TSI_S_CLOSED;        // closed, or bound only
  }
}

void fillTcpRecord(const DiagSocket &socket, socket_fdinfo &record) {
  fillKind(socket.family, record);
  tcp_sockinfo &tcp = record.psi.soi_proto.pri_tcp;
  tcp.tcpsi_state = systemTcpState(socket.state);
  in_sockinfo &ends = tcp.tcpsi_ini;
  uint8_t flags = versionFlags(socket);
  ends.insi_vflag = flags;
  // DiagSocket has ports in host order and the record in network order: port 80 is stored as the
  // bytes 00 50.
  ends.insi_lport = htons(socket.localPort);
  ends.insi_fport = htons(socket.remotePort);
  storeAddress(socket, socket.localAddress, flags, ends.insi_laddr);
  storeAddress(socket, socket.remoteAddress, flags, ends.insi_faddr);
}

void fillUnlistedTcpRecord(int linuxFamily, socket_fdinfo &record) {
  fillKind(linuxFamily, record);
  record.psi.soi_proto.pri_tcp.tcpsi_state = TSI_S_CLOSED;
  // With no report to read v6Only or an address from, an IPv6 socket gets INI_IPV6 alone.
  record.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag = linuxFamily == AF_INET ? INI_IPV4 : INI_IPV6;
}

}  // namespace compat_libproc
