// The record of a TCP socket from what the kernel reports about it, for
// sockets that a test on loopback cannot make: link-local ends, IPv4-mapped
// bindings, every state.
#include "socket_record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>

using namespace compat_libproc;

namespace {

// An IPv4 address fills the first four bytes and leaves twelve zeros after it. Text that doesn't
// parse fails the test but still returns the array.
std::array<uint8_t, 16> address(int family, const char *text) {
  std::array<uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(family, text, bytes.data()), 1) << text;
  return bytes;
}

// Ports are given in host order. A listener has no peer, so its remote port is 0.
DiagSocket socket6(uint8_t state, const char *local, const char *remote, bool v6Only = false) {
  DiagSocket socket;
  socket.family = AF_INET6;
  socket.state = state;
  socket.localAddress = address(AF_INET6, local);
  socket.remoteAddress = address(AF_INET6, remote);
  socket.localPort = 8080;
  socket.remotePort = state == linuxTcpListen ? 0 : 443;
  socket.v6Only = v6Only;
  return socket;
}

// The record is cleared first, so a field that fillTcpRecord leaves alone reads as zero and not as
// leftover stack contents.
socket_fdinfo recordOf(const DiagSocket &socket) {
  socket_fdinfo record;
  std::memset(&record, 0, sizeof record);
  fillTcpRecord(socket, record);
  return record;
}

}  // namespace

TEST(SocketRecord, VersionFlagsFollowHowTheSocketWasBoundOrConnected) {
  struct Case { DiagSocket socket; uint8_t flags; const char *what; };
  // Every socket here is AF_INET6, so the flags must come from the addresses and v6Only. An
  // unconnected socket on :: serves both versions unless it is IPv6-only, while a mapped address
  // (::ffff:a.b.c.d) means IPv4 alone.
  const Case cases[] = {
      {socket6(linuxTcpListen, "::", "::"), INI_IPV4 | INI_IPV6, "listener on ::"},
      {socket6(linuxTcpListen, "::", "::", true), INI_IPV6, "IPv6-only listener on ::"},
      {socket6(linuxTcpListen, "::ffff:127.0.0.1", "::"), INI_IPV4, "listener on a mapped address"},
      {socket6(linuxTcpBoundInactive, "::", "::"), INI_IPV4 | INI_IPV6, "bound to ::"},
      {socket6(linuxTcpListen, "::1", "::"), INI_IPV6, "listener on ::1"},
      {socket6(1, "::ffff:127.0.0.1", "::ffff:10.0.0.2"), INI_IPV4, "connected to a mapped address"},
      {socket6(1, "::1", "::1"), INI_IPV6, "connected over IPv6"},
      {socket6(8, "::ffff:127.0.0.1", "::ffff:10.0.0.2"), INI_IPV4, "closing, mapped"},
  };
  for (const Case &c : cases) EXPECT_EQ(recordOf(c.socket).psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, c.flags) << c.what;
}

TEST(SocketRecord, Ipv4AddressesSitInTheLastFourBytesAfterZeros) {
  socket_fdinfo record = recordOf(socket6(1, "::ffff:127.0.0.1", "::ffff:10.0.0.2"));
  const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  EXPECT_EQ(std::memcmp(&ends.insi_laddr.ina_6, address(AF_INET6, "::127.0.0.1").data(), 16), 0);
  EXPECT_EQ(std::memcmp(&ends.insi_faddr.ina_6, address(AF_INET6, "::10.0.0.2").data(), 16), 0);
  // The record keeps ports in network order, unlike DiagSocket; the cast narrows the field to the
  // 16 bits that ntohs swaps.
  EXPECT_EQ(ntohs(static_cast<uint16_t>(ends.insi_lport)), 8080);
  EXPECT_EQ(ntohs(static_cast<uint16_t>(ends.insi_fport)), 443);

  // A plain IPv4 socket has its address in the first four bytes of the DiagSocket, and the record
  // must move it to the last four, the same layout as for a mapped address.
  DiagSocket four;
  four.family = AF_INET;
  four.state = 1;
  four.localAddress = address(AF_INET, "127.0.0.1");
  four.remoteAddress = address(AF_INET, "10.0.0.2");
  socket_fdinfo ipv4 = recordOf(four);
  EXPECT_EQ(ipv4.psi.soi_family, 2);
  EXPECT_EQ(ipv4.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, INI_IPV4);
  EXPECT_EQ(std::memcmp(&ipv4.psi.soi_proto.pri_tcp.tcpsi_ini.insi_faddr, address(AF_INET6, "::10.0.0.2").data(), 16), 0);
}

TEST(SocketRecord, LinkLocalAddressesCarryTheirInterface) {
  DiagSocket socket = socket6(1, "fe80::1", "fe80::2");
  // Two different nonzero bytes show up a swapped or truncated index. It goes into the second
  // 16-bit group, high byte first, so fe80::1 becomes fe80:104::1.
  socket.interface = 0x0104;
  socket_fdinfo record = recordOf(socket);
  const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  EXPECT_EQ(std::memcmp(&ends.insi_laddr.ina_6, address(AF_INET6, "fe80:104::1").data(), 16), 0);
  EXPECT_EQ(std::memcmp(&ends.insi_faddr.ina_6, address(AF_INET6, "fe80:104::2").data(), 16), 0);
  // Other addresses stay as they are.
  DiagSocket global = socket6(1, "fd00::2", "fd00::3");
  // fd00::2 is a private address but not link-local, so an interface that is set must not change
  // its bytes.
  global.interface = 4;
  socket_fdinfo globalRecord = recordOf(global);
  EXPECT_EQ(std::memcmp(&globalRecord.psi.soi_proto.pri_tcp.tcpsi_ini.insi_laddr.ina_6,
                        address(AF_INET6, "fd00::2").data(), 16), 0);
}

TEST(SocketRecord, StatesAreTheSystemsNumbers) {
  struct Case { uint8_t linux; int system; };
  const Case cases[] = {{1, TSI_S_ESTABLISHED}, {2, TSI_S_SYN_SENT}, {3, TSI_S_SYN_RECEIVED},
                        {4, TSI_S_FIN_WAIT_1}, {5, TSI_S_FIN_WAIT_2}, {6, TSI_S_TIME_WAIT},
                        {7, TSI_S_CLOSED}, {8, TSI_S__CLOSE_WAIT}, {9, TSI_S_LAST_ACK},
                        {10, TSI_S_LISTEN}, {11, TSI_S_CLOSING}, {13, TSI_S_CLOSED}};
  // Linux numbers its states differently, and both 7 and 13 map to closed. The int cast makes a
  // failure print the state as a number, not as a character.
  for (const Case &c : cases) EXPECT_EQ(systemTcpState(c.linux), c.system) << int(c.linux);
  socket_fdinfo unlisted;
  std::memset(&unlisted, 0, sizeof unlisted);
  fillUnlistedTcpRecord(AF_INET6, unlisted);
  EXPECT_EQ(unlisted.psi.soi_kind, SOCKINFO_TCP);
  // 30 is AF_INET6 on macOS; Linux's own value is 10, so the family has to be translated and not
  // copied. IPv4 needs no such step, being 2 on both.
  EXPECT_EQ(unlisted.psi.soi_family, 30);
  EXPECT_EQ(unlisted.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, INI_IPV6);
}
