// The Linux service against the live system: this test process, its own
// sockets, and a child that gives up root to see what another user may read.
#include "compat/libproc.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <functional>
#include <optional>
#include <csignal>
#include <cstdio>
#include <string>
#include <cerrno>
#include <cstring>
#include <vector>

#include "compat/libproc_testing.h"
#include "proc_files.h"
#include "proc_text.h"

namespace {

struct Socket {
  int fd = -1;
  explicit Socket(int family) : fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit Socket(int existing, bool) : fd(existing) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

std::vector<int> listed(uint32_t type, uint32_t uid) {
  int bytes = proc_listpids(type, uid, nullptr, 0);
  std::vector<int> pids(static_cast<size_t>(bytes) / 4 + 64);
  int filled = proc_listpids(type, uid, pids.data(), static_cast<int>(pids.size() * 4));
  pids.resize(filled > 0 ? static_cast<size_t>(filled) / 4 : 0);
  return pids;
}

bool contains(const std::vector<int> &pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::vector<proc_fdinfo> descriptorsOf(int pid) {
  int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  std::vector<proc_fdinfo> entries(static_cast<size_t>(std::max(bytes, 0)) / 8 + 16);
  int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, entries.data(), static_cast<int>(entries.size() * 8));
  entries.resize(filled > 0 ? static_cast<size_t>(filled) / 8 : 0);
  return entries;
}

// A connected pair on loopback: the client, the accepted end and the listener.
struct Loopback {
  Socket listener, client, accepted{-1, true};
  sockaddr_storage listenerEnd{}, clientEnd{};

  Loopback(int family, const char *listenHost, const char *connectHost) : listener(family), client(family) {
    sockaddr_storage address{};
    socklen_t length = fillAddress(family, listenHost, address);
    EXPECT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(listen(listener.fd, 4), 0);
    socklen_t size = sizeof listenerEnd;
    getsockname(listener.fd, reinterpret_cast<sockaddr *>(&listenerEnd), &size);
    sockaddr_storage target{};
    length = fillAddress(family, connectHost, target);
    setPort(target, port(listenerEnd));
    EXPECT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&target), length), 0);
    accepted.fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    size = sizeof clientEnd;
    getsockname(client.fd, reinterpret_cast<sockaddr *>(&clientEnd), &size);
  }

  static socklen_t fillAddress(int family, const char *host, sockaddr_storage &address) {
    if (family == AF_INET) {
      auto *in = reinterpret_cast<sockaddr_in *>(&address);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, host, &in->sin_addr);
      return sizeof *in;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, host, &in6->sin6_addr);
    return sizeof *in6;
  }
  static uint16_t port(const sockaddr_storage &address) {
    return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(address).sin_port
                                        : reinterpret_cast<const sockaddr_in6 &>(address).sin6_port;
  }
  static void setPort(sockaddr_storage &address, uint16_t networkPort) {
    if (address.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in &>(address).sin_port = networkPort;
    else
      reinterpret_cast<sockaddr_in6 &>(address).sin6_port = networkPort;
  }
};

// The accepted end resets the connection; true once the kernel has closed the
// client's socket. The reset arrives through loopback; the client's own error
// says when.
bool resetByPeer(Loopback &pair) {
  linger reset{1, 0};
  if (setsockopt(pair.accepted.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) return false;
  close(pair.accepted.fd);
  pair.accepted.fd = -1;
  pollfd client{pair.client.fd, POLLIN, 0};
  if (poll(&client, 1, -1) != 1) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  do {
    if (getsockopt(pair.client.fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  } while (info.tcpi_state != TCP_CLOSE && sched_yield() == 0);
  return true;
}

socket_fdinfo socketRecord(int fd) {
  socket_fdinfo record;
  std::memset(&record, 0, sizeof record);
  EXPECT_EQ(proc_pidfdinfo(getpid(), fd, PROC_PIDFDSOCKETINFO, &record, sizeof record),
            PROC_PIDFDSOCKETINFO_SIZE);
  return record;
}

// The links of this process's netlink sockets ("socket:[inode]"), read from
// its descriptor folder (the service's listing leaves its own out).
std::vector<std::string> netlinkSocketsOfThisProcess() {
  std::vector<std::string> links;
  DIR *folder = opendir("/proc/self/fd");
  while (dirent *entry = readdir(folder)) {
    char path[300], protocol[32] = {}, target[64] = {};
    std::snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
    if (getxattr(path, "system.sockprotoname", protocol, sizeof protocol - 1) < 0) continue;
    if (std::string(protocol) != "NETLINK") continue;
    if (readlink(path, target, sizeof target - 1) > 0) links.emplace_back(target);
  }
  closedir(folder);
  return links;
}

class Libproc : public ::testing::Test {
 protected:
  void SetUp() override { compat_libproc_testing::setControls({}); }
};

}  // namespace

TEST_F(Libproc, ListingsHoldThisProcessAndEstimatesCoverThem) {
  std::vector<int> all(static_cast<size_t>(proc_listallpids(nullptr, 0)) + 64);
  int stored = proc_listallpids(all.data(), static_cast<int>(all.size() * 4));
  ASSERT_GT(stored, 0);
  all.resize(static_cast<size_t>(stored));
  EXPECT_TRUE(contains(all, getpid()));
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 1);  // the kernel task

  std::vector<int> mine = listed(PROC_UID_ONLY, getuid());
  EXPECT_TRUE(contains(mine, getpid()));
  // Other processes come and go between two listings, so the estimate is
  // compared with none of them: it is a whole number of pid entries.
  int estimate = proc_listpids(PROC_UID_ONLY, getuid(), nullptr, 0);
  EXPECT_GT(estimate, 0);
  EXPECT_EQ(estimate % 4, 0);

  // A user id that no process has lists nothing.
  EXPECT_TRUE(listed(PROC_UID_ONLY, 4000000000u).empty());
}

// The listing of this process holds its own descriptors and none of those
// the service opens for itself (the folder it reads, the one it keeps from
// the listing before, the socket it asks the kernel's socket diagnostics
// through), however the calls before left them.
TEST_F(Libproc, AListingOfThisProcessHoldsOnlyItsOwnDescriptors) {
  Loopback pair(AF_INET, "127.0.0.1", "127.0.0.1");
  auto own = [] {
    std::vector<int> fds;
    DIR *folder = opendir("/proc/self/fd");
    while (dirent *entry = readdir(folder))
      if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
    fds.erase(std::find(fds.begin(), fds.end(), dirfd(folder)));
    closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  auto listedNow = [] {
    std::vector<int> fds;
    for (const proc_fdinfo &entry : descriptorsOf(getpid())) fds.push_back(entry.proc_fd);
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<int> listing = listedNow();
    EXPECT_EQ(socketRecord(pair.client.fd).psi.soi_kind, SOCKINFO_TCP);  // the diagnostics asked
    EXPECT_EQ(listedNow(), listing);
    std::vector<int> opened = own();
    std::vector<int> unknown;
    std::set_difference(opened.begin(), opened.end(), listing.begin(), listing.end(), std::back_inserter(unknown));
    EXPECT_EQ(unknown.size(), 2u) << "the kept folder and the diagnostics socket, seen only by the test's own read";
    EXPECT_TRUE(std::includes(opened.begin(), opened.end(), listing.begin(), listing.end()));
  }
}

TEST_F(Libproc, ABufferTooSmallTakesWhatFits) {
  int one[1] = {0};
  EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, one, 7), 4);
  EXPECT_GT(one[0], 0);
  EXPECT_EQ(proc_listallpids(one, 4), 1);
  EXPECT_EQ(proc_listallpids(one, 3), 0);
  EXPECT_EQ(proc_listpids(99, 0, one, 4), 0);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Libproc, DescriptorsOfThisProcessHaveTheirKinds) {
  Socket tcp(AF_INET);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::vector<proc_fdinfo> entries = descriptorsOf(getpid());
  auto kindOf = [&](int fd) -> int {
    for (const proc_fdinfo &entry : entries)
      if (entry.proc_fd == fd) return static_cast<int>(entry.proc_fdtype);
    return -1;
  };
  EXPECT_EQ(kindOf(tcp.fd), PROX_FDTYPE_SOCKET);
  EXPECT_EQ(kindOf(pipeEnds[0]), PROX_FDTYPE_PIPE);
  // The estimate counts the open descriptors.
  EXPECT_GE(proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0), static_cast<int>(entries.size() * 8));
  close(pipeEnds[0]);
  close(pipeEnds[1]);

  proc_fdinfo two[2];
  EXPECT_EQ(proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, two, 15), 8);
}

TEST_F(Libproc, Ipv4SocketRecordsHaveBothEnds) {
  Loopback pair(AF_INET, "127.0.0.1", "127.0.0.1");
  socket_fdinfo record = socketRecord(pair.client.fd);
  const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  EXPECT_EQ(record.psi.soi_kind, SOCKINFO_TCP);
  EXPECT_EQ(ends.insi_vflag & INI_IPV4, INI_IPV4);
  EXPECT_EQ(static_cast<uint16_t>(ends.insi_lport), Loopback::port(pair.clientEnd));
  EXPECT_EQ(static_cast<uint16_t>(ends.insi_fport), Loopback::port(pair.listenerEnd));
  EXPECT_EQ(ends.insi_laddr.ina_46.i46a_addr4.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ends.insi_faddr.ina_46.i46a_addr4.s_addr, htonl(INADDR_LOOPBACK));

  // The accepted end has the same two ends the other way round.
  socket_fdinfo accepted = socketRecord(pair.accepted.fd);
  const in_sockinfo &reversed = accepted.psi.soi_proto.pri_tcp.tcpsi_ini;
  EXPECT_EQ(reversed.insi_lport, ends.insi_fport);
  EXPECT_EQ(reversed.insi_fport, ends.insi_lport);

  // The listening socket: its foreign end is the unspecified address, port 0.
  socket_fdinfo listening = socketRecord(pair.listener.fd);
  EXPECT_EQ(listening.psi.soi_proto.pri_tcp.tcpsi_ini.insi_fport, 0);
  EXPECT_EQ(listening.psi.soi_proto.pri_tcp.tcpsi_ini.insi_faddr.ina_46.i46a_addr4.s_addr, 0u);
}

// IPv6 sockets carry the IP version flags as the system sets them: a
// connection to an IPv4-mapped address is an IPv4 one with IPv4 addresses, a
// listener on :: carries both flags unless it is IPv6-only.
TEST_F(Libproc, Ipv6SocketsCarryTheVersionsTheyServe) {
  struct Case {
    const char *listenHost, *connectHost, *clientAddress;
    uint8_t clientFlags, listenerFlags;
  };
  const Case cases[] = {
      {"::1", "::1", "::1", INI_IPV6, INI_IPV6},
      {"::", "::ffff:127.0.0.1", "127.0.0.1", INI_IPV4, INI_IPV4 | INI_IPV6},
      {"::", "::1", "::1", INI_IPV6, INI_IPV4 | INI_IPV6},
  };
  for (const Case &c : cases) {
    Loopback pair(AF_INET6, c.listenHost, c.connectHost);
    socket_fdinfo record = socketRecord(pair.client.fd);
    const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
    EXPECT_EQ(record.psi.soi_kind, SOCKINFO_TCP) << c.connectHost;
    EXPECT_EQ(record.psi.soi_family, 30) << c.connectHost;
    EXPECT_EQ(record.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_ESTABLISHED) << c.connectHost;
    EXPECT_EQ(ends.insi_vflag, c.clientFlags) << c.connectHost;
    if (c.clientFlags == INI_IPV4) {
      in_addr expected{};
      inet_pton(AF_INET, c.clientAddress, &expected);
      EXPECT_EQ(ends.insi_faddr.ina_46.i46a_addr4.s_addr, expected.s_addr);
      EXPECT_EQ(ends.insi_laddr.ina_46.i46a_addr4.s_addr, expected.s_addr);
      EXPECT_EQ(ends.insi_laddr.ina_46.i46a_pad32[2], 0u) << "no mapped prefix in the IPv4 slot";
    } else {
      in6_addr expected{};
      inet_pton(AF_INET6, c.clientAddress, &expected);
      EXPECT_EQ(std::memcmp(&ends.insi_faddr.ina_6, &expected, 16), 0) << c.connectHost;
      EXPECT_EQ(std::memcmp(&ends.insi_laddr.ina_6, &expected, 16), 0) << c.connectHost;
    }
    // The accepted end follows the version of the connection.
    EXPECT_EQ(socketRecord(pair.accepted.fd).psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, c.clientFlags);
    socket_fdinfo listening = socketRecord(pair.listener.fd);
    EXPECT_EQ(listening.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, c.listenerFlags) << c.listenHost;
    EXPECT_EQ(listening.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_LISTEN);
  }
}

TEST_F(Libproc, AnIpv6OnlyListenerOnTheUnspecifiedAddressCarriesIpv6Alone) {
  Socket listener(AF_INET6);
  int on = 1;
  ASSERT_EQ(setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener.fd, 1), 0);
  EXPECT_EQ(socketRecord(listener.fd).psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag, INI_IPV6);
}

// Every TCP socket is a TCP record, whatever its state: one only bound has its
// local end and no foreign end; one never bound has no ends at all.
TEST_F(Libproc, TcpSocketsInNoConnectionAreTcpRecordsToo) {
  Socket bound(AF_INET), unbound(AF_INET), unbound6(AF_INET6);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(bound.fd, reinterpret_cast<sockaddr *>(&address), &size), 0);

  socket_fdinfo record = socketRecord(bound.fd);
  const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  EXPECT_EQ(record.psi.soi_kind, SOCKINFO_TCP);
  EXPECT_EQ(record.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_CLOSED);
  EXPECT_EQ(ends.insi_vflag, INI_IPV4);
  EXPECT_EQ(static_cast<uint16_t>(ends.insi_lport), address.sin_port);
  EXPECT_EQ(ends.insi_laddr.ina_46.i46a_addr4.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ends.insi_fport, 0);

  for (const Socket *socket : {&unbound, &unbound6}) {
    socket_fdinfo none = socketRecord(socket->fd);
    const in_sockinfo &noEnds = none.psi.soi_proto.pri_tcp.tcpsi_ini;
    EXPECT_EQ(none.psi.soi_kind, SOCKINFO_TCP);
    EXPECT_EQ(noEnds.insi_vflag, socket == &unbound ? INI_IPV4 : INI_IPV6);
    EXPECT_EQ(noEnds.insi_lport, 0);
    EXPECT_EQ(noEnds.insi_fport, 0);
    const in6_addr zero{};
    EXPECT_EQ(std::memcmp(&noEnds.insi_laddr.ina_6, &zero, 16), 0);
  }
}

// Each call reads the socket as it is now: right after the peer resets the
// connection, the client's record no longer has the connection's ends.
TEST_F(Libproc, ARecordShowsTheSocketAsItIsAtTheCall) {
  for (int round = 0; round < 3; ++round) {
    Loopback pair(AF_INET, "127.0.0.1", "127.0.0.1");
    socket_fdinfo before = socketRecord(pair.client.fd);
    EXPECT_EQ(before.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_ESTABLISHED);
    ASSERT_TRUE(resetByPeer(pair));
    socket_fdinfo after = socketRecord(pair.client.fd);
    EXPECT_EQ(after.psi.soi_kind, SOCKINFO_TCP);
    EXPECT_EQ(after.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_CLOSED);
    EXPECT_EQ(after.psi.soi_proto.pri_tcp.tcpsi_ini.insi_fport, 0);
  }
}

// A Mac keeps a closed TCP socket's ends in its record and clears its IP
// version flags; Linux drops the socket from every table, so the control
// kept-ends serves the ends last read of it. With the flags clear the
// addresses are read as IPv6 ones: an IPv4 socket's ::a.b.c.d, whose mapped
// form ::ffff:a.b.c.d it no longer matches.
TEST_F(Libproc, AClosedSocketKeepsItsEndsUnderTheControl) {
  struct Case { int family; const char *host; const char *kept; };
  for (const Case &c : {Case{AF_INET, "127.0.0.1", "::127.0.0.1"}, Case{AF_INET6, "::1", "::1"}}) {
    for (bool kept : {true, false}) {
      compat_libproc_testing::setControls(compat_libproc_testing::parseControls(kept ? "kept-ends" : ""));
      Loopback pair(c.family, c.host, c.host);
      socket_fdinfo before = socketRecord(pair.client.fd);
      const in_sockinfo &live = before.psi.soi_proto.pri_tcp.tcpsi_ini;
      ASSERT_TRUE(resetByPeer(pair));
      socket_fdinfo after = socketRecord(pair.client.fd);
      const in_sockinfo &ends = after.psi.soi_proto.pri_tcp.tcpsi_ini;
      EXPECT_EQ(after.psi.soi_kind, SOCKINFO_TCP);
      EXPECT_EQ(after.psi.soi_proto.pri_tcp.tcpsi_state, TSI_S_CLOSED);
      if (!kept) {
        EXPECT_EQ(ends.insi_fport, 0) << c.host;
        continue;
      }
      EXPECT_EQ(ends.insi_vflag, 0) << c.host;
      EXPECT_EQ(ends.insi_lport, live.insi_lport) << c.host;
      EXPECT_EQ(ends.insi_fport, live.insi_fport) << c.host;
      EXPECT_NE(ends.insi_fport, 0) << c.host;
      in6_addr expected{};
      ASSERT_EQ(inet_pton(AF_INET6, c.kept, &expected), 1);
      EXPECT_EQ(std::memcmp(&ends.insi_laddr.ina_6, &expected, 16), 0) << c.host;
      EXPECT_EQ(std::memcmp(&ends.insi_faddr.ina_6, &expected, 16), 0) << c.host;
    }
  }
}

TEST_F(Libproc, OnlyWholeSocketRecordsOfSocketsAreGiven) {
  Socket unbound(AF_INET);
  socket_fdinfo record;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(proc_pidfdinfo(getpid(), pipeEnds[0], PROC_PIDFDSOCKETINFO, &record, sizeof record), 0);
  EXPECT_EQ(errno, ENOTSOCK);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(proc_pidfdinfo(getpid(), unbound.fd, PROC_PIDFDSOCKETINFO, &record, sizeof record - 1), 0);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(proc_pidfdinfo(getpid(), 1 << 20, PROC_PIDFDSOCKETINFO, &record, sizeof record), 0);
  EXPECT_EQ(errno, EBADF);
  int unixPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unixPair), 0);
  EXPECT_EQ(socketRecord(unixPair[0]).psi.soi_kind, SOCKINFO_GENERIC);
  close(unixPair[0]);
  close(unixPair[1]);
  Socket udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), true);
  EXPECT_EQ(socketRecord(udp.fd).psi.soi_kind, SOCKINFO_GENERIC);
}

// What is remembered of a socket found not to be a TCP one belongs to that
// socket, not to its descriptor number: a TCP socket given the number of a
// Unix one just read is read as the TCP socket it is.
TEST_F(Libproc, ATcpSocketAtTheNumberOfAUnixOneIsReadAsTcp) {
  Loopback pair(AF_INET, "127.0.0.1", "127.0.0.1");
  for (int round = 0; round < 3; ++round) {
    int unixPair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unixPair), 0);
    EXPECT_EQ(socketRecord(unixPair[0]).psi.soi_kind, SOCKINFO_GENERIC);
    EXPECT_EQ(socketRecord(unixPair[0]).psi.soi_kind, SOCKINFO_GENERIC);
    ASSERT_EQ(dup2(pair.client.fd, unixPair[0]), unixPair[0]);
    socket_fdinfo record = socketRecord(unixPair[0]);
    EXPECT_EQ(record.psi.soi_kind, SOCKINFO_TCP);
    EXPECT_EQ(record.psi.soi_proto.pri_tcp.tcpsi_ini.insi_lport, Loopback::port(pair.clientEnd));
    ASSERT_EQ(dup2(unixPair[1], unixPair[0]), unixPair[0]);
    EXPECT_EQ(socketRecord(unixPair[0]).psi.soi_kind, SOCKINFO_GENERIC);
    close(unixPair[0]);
    close(unixPair[1]);
  }
}

// A child made by fork asks the kernel's socket diagnostics through a socket
// of its own, never through its parent's, which the two would otherwise
// share: the child holds no socket its parent used for them.
TEST_F(Libproc, AForkedChildAsksThroughASocketOfItsOwn) {
  Loopback pair(AF_INET, "127.0.0.1", "127.0.0.1");
  EXPECT_EQ(socketRecord(pair.client.fd).psi.soi_kind, SOCKINFO_TCP);
  std::vector<std::string> before = netlinkSocketsOfThisProcess();
  ASSERT_FALSE(before.empty());
  pid_t child = fork();
  if (child == 0) {
    socket_fdinfo record;
    std::memset(&record, 0, sizeof record);
    bool read = proc_pidfdinfo(getpid(), pair.client.fd, PROC_PIDFDSOCKETINFO, &record, sizeof record) ==
                    PROC_PIDFDSOCKETINFO_SIZE && record.psi.soi_kind == SOCKINFO_TCP;
    bool shared = false;
    for (const std::string &link : netlinkSocketsOfThisProcess())
      shared = shared || std::find(before.begin(), before.end(), link) != before.end();
    _exit(read ? (shared ? 2 : 0) : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child could not read the socket; 2: it used its parent's";
  EXPECT_EQ(socketRecord(pair.client.fd).psi.soi_kind, SOCKINFO_TCP);
  EXPECT_EQ(netlinkSocketsOfThisProcess(), before);
}

TEST_F(Libproc, FootprintGrowsWithMemoryThisProcessDirties) {
  rusage_info_v0 before{}, after{};
  ASSERT_EQ(proc_pid_rusage(getpid(), RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&before)), 0);
  EXPECT_GT(before.ri_phys_footprint, 0u);
  const size_t size = 64 << 20;
  std::vector<char> dirty(size);
  for (size_t i = 0; i < size; i += 4096) dirty[i] = static_cast<char>(i);
  ASSERT_EQ(proc_pid_rusage(getpid(), RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&after)), 0);
  EXPECT_GE(after.ri_phys_footprint, before.ri_phys_footprint + size / 2);
  EXPECT_EQ(dirty[4096], static_cast<char>(4096));
}

TEST_F(Libproc, EndedProcessesAreNoSuchProcess) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  rusage_info_v0 usage{};
  socket_fdinfo record;
  EXPECT_EQ(proc_pid_rusage(child, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(proc_pidinfo(child, PROC_PIDLISTFDS, 0, nullptr, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(proc_pidfdinfo(child, 0, PROC_PIDFDSOCKETINFO, &record, sizeof record), 0);
  EXPECT_EQ(errno, ESRCH);
}

// A process that takes the pid of one that has ended is answered for itself,
// never from what was opened for the ended one: here a child takes the very
// pid of an ended child (clone3 with a chosen pid, which needs root) and holds
// a descriptor that the ended one never had.
TEST_F(Libproc, APidTakenAgainIsAnsweredForTheNewProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to choose a child's pid";
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t ended = fork();
  if (ended == 0) {
    char byte;
    close(gate[1]);
    _exit(read(gate[0], &byte, 1) < 0 ? 1 : 0);
  }
  ASSERT_GT(ended, 0);
  EXPECT_FALSE(descriptorsOf(ended).empty());
  close(gate[1]);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  close(gate[0]);

  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t wanted = ended;
  clone_args args{};
  args.set_tid = reinterpret_cast<uintptr_t>(&wanted);
  args.set_tid_size = 1;
  args.exit_signal = SIGCHLD;
  long again = syscall(SYS_clone3, &args, sizeof args);
  if (again == 0) {
    // The write end of the ready pipe, at a number the ended child never had.
    char byte = 'r';
    close(hold[1]);
    if (dup2(ready[1], 900) != 900 || write(900, &byte, 1) != 1) _exit(1);
    _exit(read(hold[0], &byte, 1) < 0 ? 1 : 0);
  }
  bool taken = again > 0;
  char byte = 0;
  if (taken) {
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    // Asked right after the listing of the ended child, then after one of
    // the new process.
    socket_fdinfo record;
    EXPECT_EQ(proc_pidfdinfo(ended, 900, PROC_PIDFDSOCKETINFO, &record, sizeof record), 0);
    EXPECT_EQ(errno, ENOTSOCK);
    std::vector<proc_fdinfo> entries = descriptorsOf(ended);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const proc_fdinfo &e) { return e.proc_fd == 900; }));
    EXPECT_EQ(proc_pidfdinfo(ended, 900, PROC_PIDFDSOCKETINFO, &record, sizeof record), 0);
    EXPECT_EQ(errno, ENOTSOCK);
  }
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
  if (!taken) GTEST_SKIP() << "another process took the pid first";
  EXPECT_EQ(waitpid(static_cast<pid_t>(again), nullptr, 0), again);
}

// A caller other than root reads its own processes' records only: a child that
// has become the user nobody lists everything but is refused its parent's
// descriptors and usage, and reads its own.
TEST_F(Libproc, AnotherUserReadsOnlyItsOwnProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    rusage_info_v0 usage{};
    if (proc_pid_rusage(parent, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)) != -1 || errno != EPERM)
      _exit(11);
    if (proc_pidinfo(parent, PROC_PIDLISTFDS, 0, nullptr, 0) != 0 || errno != EPERM) _exit(12);
    socket_fdinfo record;
    if (proc_pidfdinfo(parent, 0, PROC_PIDFDSOCKETINFO, &record, sizeof record) != 0 || errno != EPERM) _exit(13);
    if (proc_pid_rusage(getpid(), RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)) != 0) _exit(14);
    if (proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0) <= 0) _exit(15);
    if (!contains(listed(PROC_ALL_PIDS, 0), parent)) _exit(16);
    if (!contains(listed(PROC_UID_ONLY, 65534), getpid())) _exit(17);
    if (contains(listed(PROC_UID_ONLY, 65534), parent)) _exit(18);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed";
}

namespace {

// Forks a child that runs `setUp`, reports that it is ready and then waits to
// be killed. The child's pid once it is ready, or -1 when it could not start
// or `setUp` failed.
template <typename SetUp>
pid_t startWaitingChild(SetUp setUp) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    char byte = 1;
    if (!setUp() || write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  bool started = child > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (started) return child;
  if (child > 0) waitpid(child, nullptr, 0);
  return -1;
}

}  // namespace

// PROC_UID_ONLY lists a process by its effective user id, PROC_RUID_ONLY by
// its real one: children whose two ids differ are listed by each under one.
TEST_F(Libproc, UserListingsSelectByEffectiveOrRealUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a process two user ids";
  struct Case { uid_t real, effective; };
  for (const Case &c : {Case{65534, 0}, Case{0, 65534}}) {
    pid_t child = startWaitingChild([&] { return setresuid(c.real, c.effective, c.effective) == 0; });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(contains(listed(PROC_UID_ONLY, c.effective), child)) << c.real << " " << c.effective;
    EXPECT_FALSE(contains(listed(PROC_UID_ONLY, c.real), child)) << c.real << " " << c.effective;
    EXPECT_TRUE(contains(listed(PROC_RUID_ONLY, c.real), child)) << c.real << " " << c.effective;
    EXPECT_FALSE(contains(listed(PROC_RUID_ONLY, c.effective), child)) << c.real << " " << c.effective;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// The footprint is RssAnon + VmSwap of the process's status, whichever file
// it is read from: a child that waits changes neither between two readings.
TEST_F(Libproc, FootprintIsTheAnonymousMemoryOfTheStatus) {
  pid_t child = startWaitingChild([] {
    static std::vector<char> dirty(8 << 20, 1);  // dirtied before the child reports ready
    return dirty[4096] == 1;
  });
  ASSERT_GT(child, 0);
  rusage_info_v0 usage{};
  ASSERT_EQ(proc_pid_rusage(child, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)), 0);
  std::string status, path = "/proc/" + std::to_string(child) + "/status";
  FILE *file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char line[256];
  uint64_t kib = 0;
  while (fgets(line, sizeof line, file)) {
    unsigned long long value = 0;
    if (sscanf(line, "RssAnon: %llu kB", &value) == 1 || sscanf(line, "VmSwap: %llu kB", &value) == 1) kib += value;
  }
  fclose(file);
  EXPECT_EQ(usage.ri_phys_footprint, kib * 1024);
  EXPECT_GE(usage.ri_phys_footprint, 8u << 20);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(Libproc, TestControlsChangeWhatTheCallsGive) {
  using compat_libproc_testing::parseControls;
  compat_libproc_testing::setControls(parseControls("footprint=" + std::to_string(getpid()) + ":6000000000"));
  std::vector<int> pids(4096);
  rusage_info_v0 usage{};
  ASSERT_EQ(proc_pid_rusage(getpid(), RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)), 0);
  EXPECT_EQ(usage.ri_phys_footprint, 6000000000u);

  // The listing calls fail with 0, as the system library's wrappers give.
  compat_libproc_testing::setControls(parseControls("list-fails,vanish=" + std::to_string(getpid())));
  EXPECT_EQ(proc_listallpids(pids.data(), 16), 0);
  EXPECT_EQ(proc_listallpids(nullptr, 0), 0);
  EXPECT_EQ(proc_listpids(PROC_UID_ONLY, getuid(), nullptr, 0), 0);
  EXPECT_EQ(proc_listpids(PROC_UID_ONLY, getuid(), pids.data(), 16), 0);
  EXPECT_EQ(proc_listpids(99, 0, pids.data(), 16), 0);
  EXPECT_EQ(proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0), 0);
  EXPECT_EQ(errno, ESRCH);

  compat_libproc_testing::resetCallCounts();
  proc_listallpids(nullptr, 0);
  EXPECT_EQ(compat_libproc_testing::callCounts().listallpids, 1u);
  EXPECT_EQ(compat_libproc_testing::callCounts().listpids, 0u);
}

// The system's order: live processes newest first, the kernel task last of
// them, then the zombies, newest first.
TEST_F(Libproc, ListingsPutTheNewestFirstAndPidZeroAfterTheLive) {
  pid_t older = startWaitingChild([] { return true; });
  ASSERT_GT(older, 0);
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);  // not reaped
  // Started a clock tick later than the older one, so that their order is
  // the order of their forks and not the tie rule's.
  std::string olderStat;
  ASSERT_EQ(compat_libproc::readProcessFile(older, "stat", olderStat), 0);
  uint64_t olderStart = compat_libproc::listingPlaceOfStat(olderStat)->startTicks;
  auto ticksNow = [] {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) /
           (1000000000u / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
  };
  while (ticksNow() <= olderStart) sched_yield();
  pid_t newer = startWaitingChild([] { return true; });
  ASSERT_GT(newer, 0);

  // The kernel task is root's: in every listing of root's processes.
  const std::pair<std::vector<int>, bool> listings[] = {{listed(PROC_ALL_PIDS, 0), true},
                                                        {listed(PROC_UID_ONLY, geteuid()), geteuid() == 0}};
  for (const auto &listing : listings) {
    const std::vector<int> &pids = listing.first;
    const bool holdsKernelTask = listing.second;
    auto at = [&](int pid) { return std::find(pids.begin(), pids.end(), pid) - pids.begin(); };
    EXPECT_LT(at(newer), at(older));
    EXPECT_LT(at(older), at(getpid()));
    EXPECT_LT(at(getpid()), at(zombie));
    EXPECT_LT(static_cast<size_t>(at(zombie)), pids.size());
    EXPECT_EQ(contains(pids, 0), holdsKernelTask);
    if (holdsKernelTask) {
      EXPECT_LT(at(getpid()), at(0));
      EXPECT_LT(at(0), at(zombie));
    }
  }
  for (pid_t child : {older, newer}) kill(child, SIGKILL);
  for (pid_t child : {older, newer, zombie}) waitpid(child, nullptr, 0);
}

namespace {

// The start time of a process in clock ticks after boot; 0 once it is gone.
uint64_t startTicksOf(pid_t pid) {
  std::string stat;
  if (compat_libproc::readProcessFile(pid, "stat", stat) != 0) return 0;
  std::optional<compat_libproc::ListingPlace> place = compat_libproc::listingPlaceOfStat(stat);
  return place ? place->startTicks : 0;
}

}  // namespace

// Children forked one after the other, every other one ended and not reaped,
// come newest first, the live ones before the zombies: by start time, and
// children started in one clock tick by pid, the higher first.
TEST_F(Libproc, ChildrenForkedOneAfterAnotherComeNewestFirst) {
  std::vector<pid_t> children, live, zombies;
  for (int i = 0; i < 8; ++i) {
    pid_t child = fork();
    if (child == 0) {
      if (i % 2 == 0) pause();
      _exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
    (i % 2 == 0 ? live : zombies).push_back(child);
  }
  for (pid_t zombie : zombies) {
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);  // not reaped
  }
  auto newestFirst = [](const std::vector<pid_t> &group) {
    std::vector<std::pair<uint64_t, pid_t>> keys;
    for (pid_t pid : group) keys.emplace_back(startTicksOf(pid), pid);
    std::sort(keys.begin(), keys.end(), std::greater<>());
    std::vector<pid_t> order;
    for (const auto &key : keys) order.push_back(key.second);
    return order;
  };
  std::vector<pid_t> expected = newestFirst(live), zombiesExpected = newestFirst(zombies);
  expected.insert(expected.end(), zombiesExpected.begin(), zombiesExpected.end());
  for (std::vector<int> pids : {listed(PROC_ALL_PIDS, 0), listed(PROC_UID_ONLY, geteuid())}) {
    std::vector<pid_t> seen;
    for (int pid : pids)
      if (contains(children, pid)) seen.push_back(pid);
    EXPECT_EQ(seen, expected);
  }
  for (pid_t child : live) kill(child, SIGKILL);
  for (pid_t child : children) waitpid(child, nullptr, 0);
}

namespace {

// Whether /proc/<pid>/stat names a kernel thread, read here on its own: the
// flags are the ninth field, the command name (in parentheses) the second.
bool isKernelThread(const std::string &pid) {
  std::string stat;
  if (compat_libproc::readProcessFile(std::stoi(pid), "stat", stat) != 0) return false;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  unsigned long flags = 0;
  if (sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &tty, &tpgid,
             &flags) != 7)
    return false;
  return (flags & 0x00200000) != 0;  // PF_KTHREAD
}

}  // namespace

// On macOS the kernel's threads belong to one process, the kernel task (pid
// 0); Linux gives each a pid of its own (kthreadd, pid 2, and its children).
// The listings leave them out and hold pid 0 once, for root's selections;
// the listings after the first pass over the kernel threads that the one
// before them read. Where this namespace shows no kernel thread, only the
// kernel task is checked.
TEST_F(Libproc, KernelThreadsAreNotListedButTheKernelTaskIs) {
  std::vector<int> kernelThreads;
  compat_libproc::Dir proc = compat_libproc::openDirectoryAt(AT_FDCWD, "/proc");
  ASSERT_TRUE(proc.valid());
  for (std::string_view name = proc.next(); !name.empty(); name = proc.next()) {
    std::string pid(name);
    if (pid.find_first_not_of("0123456789") == std::string::npos && isKernelThread(pid))
      kernelThreads.push_back(std::stoi(pid));
  }
  const std::pair<std::vector<int>, long> listings[] = {
      {listed(PROC_ALL_PIDS, 0), 1},
      {listed(PROC_UID_ONLY, 0), 1},
      {listed(PROC_RUID_ONLY, 0), 1},
      {listed(PROC_UID_ONLY, 65534), 0},
      {listed(PROC_RUID_ONLY, 65534), 0},
  };
  for (const auto &[pids, kernelTasks] : listings) {
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 0), kernelTasks);
    for (int thread : kernelThreads) EXPECT_FALSE(contains(pids, thread)) << thread;
  }
  std::vector<int> all(static_cast<size_t>(proc_listallpids(nullptr, 0)) + 64);
  all.resize(static_cast<size_t>(std::max(proc_listallpids(all.data(), static_cast<int>(all.size() * 4)), 0)));
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 1);
  EXPECT_TRUE(contains(all, getpid()));
  for (int thread : kernelThreads) EXPECT_FALSE(contains(all, thread)) << thread;
}

namespace {

// A child that has ended and is not reaped yet: a zombie of this process.
pid_t startZombie() {
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  siginfo_t ended{};
  if (zombie < 0 || waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT) != 0) return -1;
  return zombie;
}

// proc_pid_rusage of a pid: its result, errno and footprint in one value.
struct Usage {
  int result = 0, error = 0;
  uint64_t footprint = 0;
  bool operator==(const Usage &) const = default;
};
Usage usageOf(pid_t pid) {
  rusage_info_v0 usage;
  std::memset(&usage, 0xff, sizeof usage);
  errno = 0;
  Usage got;
  got.result = proc_pid_rusage(pid, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage));
  got.error = got.result == 0 ? 0 : errno;
  got.footprint = got.result == 0 ? usage.ri_phys_footprint : 0;
  return got;
}

// Runs `check` in a child that has become the user nobody (when this test
// runs as root) or in a child of this user: the child's exit status.
template <typename Check>
int asNonRoot(Check check) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(99);
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// A zombie's usage is served to its own user, as a footprint of 0; Linux gives
// the zombie's descriptor folder to root, which must not decide for it.
TEST_F(Libproc, AZombieOfTheCallersOwnUserHasFootprintZero) {
  pid_t rootZombie = geteuid() == 0 ? startZombie() : -1;
  int status = asNonRoot([rootZombie] {
    pid_t zombie = startZombie();
    if (zombie < 0) return 1;
    Usage own = usageOf(zombie);
    waitpid(zombie, nullptr, 0);
    if (!(own == Usage{0, 0, 0})) return 2;
    if (rootZombie > 0 && !(usageOf(rootZombie) == Usage{-1, EPERM, 0})) return 3;
    return 0;
  });
  if (rootZombie > 0) {
    EXPECT_EQ(usageOf(rootZombie), (Usage{0, 0, 0}));  // root reads every zombie
    waitpid(rootZombie, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << "the child's check that failed";
}

// pid 0 is the kernel task, which only root reads; Linux has none to measure,
// so only a footprint that the control gives can be served for it.
TEST_F(Libproc, TheKernelTaskIsReadByRootOnly) {
  compat_libproc_testing::setControls(compat_libproc_testing::parseControls("footprint=0:77"));
  int status = asNonRoot([] { return usageOf(0) == Usage{-1, EPERM, 0} ? 0 : 1; });
  EXPECT_EQ(status, 0);
  if (geteuid() != 0) return;
  EXPECT_EQ(usageOf(0), (Usage{0, 0, 77}));
  compat_libproc_testing::setControls({});
  EXPECT_EQ(usageOf(0), (Usage{-1, ESRCH, 0}));
}

TEST(LibprocControls, UnknownAndBrokenWordsAreIgnored) {
  compat_libproc_testing::Controls controls =
      compat_libproc_testing::parseControls("bogus,vanish=x,footprint=5,footprint=7:8,,vanish=9");
  EXPECT_FALSE(controls.listingFails);
  ASSERT_EQ(controls.vanished.size(), 1u);
  EXPECT_EQ(controls.vanished[0], 9);
  ASSERT_EQ(controls.footprints.size(), 1u);
  EXPECT_EQ(controls.footprints[0], (std::pair<int, uint64_t>(7, 8)));
}
