// The ownership search against real loopback sockets of this test process, with
// compat's call counts to show which searches list processes.
#include "search.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/libproc_testing.h"
#include "request.h"

namespace {

struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string endText(const sockaddr_storage &address, uint16_t &port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto &in = reinterpret_cast<const sockaddr_in &>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else {
    auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return text;
}

// A loopback connection in this process: listener, client and accepted end.
struct Link {
  Fd listener{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  Fd client{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  Fd accepted{-1};
  std::string clientEnd, listenerEnd;  // "host port"

  Link() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener.fd, 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &size);
    EXPECT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    accepted.fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    clientEnd = end(client.fd);
    listenerEnd = end(listener.fd);
  }
  static std::string end(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    uint16_t port = 0;
    std::string host = endText(address, port);
    return host + " " + std::to_string(port);
  }
  Connection forward() const { return *parseRequest(clientEnd + " " + listenerEnd); }
  Connection reversed() const { return *parseRequest(listenerEnd + " " + clientEnd); }
};

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    compat_libproc_testing::setControls({});
    compat_libproc_testing::resetCallCounts();
  }
  SearchState state = startSearch();
};

}  // namespace

TEST_F(Search, FindsThisProcessAsTheHolderOfItsClientEnd) {
  Link link;
  EXPECT_EQ(owner(state, link.forward()), getpid());
  EXPECT_EQ(state.lastOwner, getpid());
  EXPECT_TRUE(holds(getpid(), link.forward()));
  // In this process the accepted end holds the reversed ends.
  EXPECT_TRUE(holds(getpid(), link.reversed()));
  Connection nobody = link.forward();
  nobody.listenerPort ^= 1;
  EXPECT_FALSE(holds(getpid(), nobody));
  EXPECT_EQ(owner(state, nobody), std::nullopt);
  EXPECT_EQ(state.lastOwner, getpid());  // a miss keeps the remembered owner
}

// A process with more descriptors than a first listing has room for is listed
// whole: the client end sits after hundreds of other descriptors.
TEST_F(Search, ASocketAfterManyDescriptorsIsFound) {
  struct Many {
    std::vector<int> fds;
    ~Many() {
      for (int fd : fds) close(fd);
    }
  } many;
  for (int i = 0; i < 600; ++i) many.fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(many.fds.back(), 600);
  Link link;
  EXPECT_TRUE(holds(getpid(), link.forward()));
  EXPECT_TRUE(holds(getpid(), link.reversed()));
}

TEST_F(Search, TheRememberedOwnerDecidesWithoutListingProcesses) {
  Link first, second;
  ASSERT_EQ(owner(state, first.forward()), getpid());
  EXPECT_EQ(compat_libproc_testing::callCounts().listpids, 2u);  // estimate and listing
  compat_libproc_testing::resetCallCounts();
  EXPECT_EQ(owner(state, second.forward()), getpid());
  EXPECT_EQ(compat_libproc_testing::callCounts().listpids, 0u);
}

TEST_F(Search, AnEndedRememberedOwnerFallsBackToTheScan) {
  Link link;
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  state.lastOwner = child;
  EXPECT_EQ(owner(state, link.forward()), getpid());
  EXPECT_EQ(state.lastOwner, getpid());
}

namespace {

// A child, started with clone3 (given `pid`, or any pid for 0), that takes the
// user id `uid`, connects to `listener`'s end and reports its own end; it waits
// until it is killed. The child's pid and end, or -1 when it could not start.
struct HolderChild {
  pid_t pid = -1;
  std::string end;
  ~HolderChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

void startHolder(HolderChild &holder, const Link &link, uid_t uid, pid_t pid) {
  int ready[2];
  if (pipe(ready) != 0) return;
  clone_args args{};
  pid_t wanted = pid;
  if (pid > 0) {
    args.set_tid = reinterpret_cast<uintptr_t>(&wanted);
    args.set_tid_size = 1;
  }
  args.exit_signal = SIGCHLD;
  long child = syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) {
    close(ready[0]);
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(link.listener.fd, reinterpret_cast<sockaddr *>(&address), &size);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) _exit(1);
    std::string end = Link::end(fd) + "\n";
    if (write(ready[1], end.data(), end.size()) != static_cast<ssize_t>(end.size())) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  if (child > 0) holder.pid = static_cast<pid_t>(child);
  char text[128] = {};
  ssize_t got = child > 0 ? read(ready[0], text, sizeof text - 1) : -1;
  close(ready[0]);
  if (got > 1) holder.end.assign(text, static_cast<size_t>(got) - 1);
}

}  // namespace

// The remembered owner ends and a process of another user takes its pid and
// holds another connection: that process is not this user's, so the question
// about its connection is answered by the scan, which does not list it.
TEST_F(Search, ARememberedPidTakenByAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to choose a child's pid and user";
  Link link;
  pid_t remembered = 0;
  {
    HolderChild first;
    startHolder(first, link, 0, 0);
    ASSERT_FALSE(first.end.empty());
    EXPECT_EQ(owner(state, *parseRequest(first.end + " " + link.listenerEnd)), first.pid);
    remembered = first.pid;
  }
  ASSERT_EQ(state.lastOwner, remembered);
  HolderChild second;
  startHolder(second, link, 65534, remembered);
  if (second.pid != remembered) GTEST_SKIP() << "another process took the pid first";
  ASSERT_FALSE(second.end.empty());
  Connection theirs = *parseRequest(second.end + " " + link.listenerEnd);
  EXPECT_TRUE(holds(remembered, theirs));
  EXPECT_EQ(owner(state, theirs), std::nullopt);
  EXPECT_EQ(state.lastOwner, remembered);
}

TEST_F(Search, AProcessThatEndsAfterTheListingIsSkipped) {
  Link link;
  compat_libproc_testing::Controls controls;
  controls.vanished.push_back(getpid());
  compat_libproc_testing::setControls(controls);
  EXPECT_EQ(owner(state, link.forward()), std::nullopt);
  EXPECT_EQ(state.lastOwner, 0);
}

TEST_F(Search, AListingThatFailsFindsNothing) {
  Link link;
  compat_libproc_testing::Controls controls;
  controls.listingFails = true;
  compat_libproc_testing::setControls(controls);
  EXPECT_TRUE(ownProcesses(state.ownUid).empty());
  EXPECT_EQ(owner(state, link.forward()), std::nullopt);
}

// Root's listing holds the kernel task, pid 0.
TEST_F(Search, OwnProcessesHoldThisOneAndNeverPidZero) {
  std::vector<int32_t> pids = ownProcesses(state.ownUid);
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
  EXPECT_EQ(std::find(pids.begin(), pids.end(), 0), pids.end());
}

TEST_F(Search, WhenTwoProcessesHoldTheEndTheRememberedOneWinsElseTheFirstListed) {
  Link link;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {  // holds the inherited client socket until its parent goes
    close(ready[0]);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  std::vector<int32_t> pids = ownProcesses(state.ownUid);
  auto at = [&](int32_t pid) { return std::find(pids.begin(), pids.end(), pid) - pids.begin(); };
  int32_t firstListed = at(getpid()) < at(child) ? getpid() : child;
  // The system lists the newest process first: the child that shares the
  // socket after the fork is the owner found, as on a Mac.
  EXPECT_EQ(firstListed, child);
  EXPECT_EQ(owner(state, link.forward()), firstListed);
  SearchState remembered{state.ownUid, firstListed == child ? getpid() : child};
  EXPECT_EQ(owner(remembered, link.forward()), remembered.lastOwner);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// No TCP state is tested: a socket never bound nor connected has no ends, and
// so holds the connection between two unspecified ends at port 0, in the form
// of its IP version; one only bound holds its local end to nowhere.
TEST_F(Search, SocketsInNoConnectionHoldTheirEndsToo) {
  Fd unbound4{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  ASSERT_TRUE(holds(getpid(), *parseRequest("0.0.0.0 0 0.0.0.0 0")));
  Fd unbound6{socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  EXPECT_TRUE(holds(getpid(), *parseRequest(":: 0 :: 0")));

  Fd bound{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  std::string end = Link::end(bound.fd);
  EXPECT_TRUE(holds(getpid(), *parseRequest(end + " 0.0.0.0 0")));
  EXPECT_FALSE(holds(getpid(), *parseRequest(end + " 127.0.0.1 1")));
}

TEST(SocketMatch, BothIpVersionsMeetInTheMappedForm) {
  socket_fdinfo record{};
  record.psi.soi_kind = SOCKINFO_TCP;
  in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  ends.insi_lport = htons(600);
  ends.insi_fport = htons(443);
  Connection dotted = *parseRequest("127.0.0.1 600 10.0.0.2 443");

  ends.insi_vflag = INI_IPV4;
  inet_pton(AF_INET, "127.0.0.1", &ends.insi_laddr.ina_46.i46a_addr4);
  inet_pton(AF_INET, "10.0.0.2", &ends.insi_faddr.ina_46.i46a_addr4);
  EXPECT_TRUE(socketMatches(record, dotted));
  EXPECT_TRUE(socketMatches(record, *parseRequest("::ffff:127.0.0.1 600 ::ffff:10.0.0.2 443")));

  socket_fdinfo six{};
  six.psi.soi_kind = SOCKINFO_TCP;
  in_sockinfo &ends6 = six.psi.soi_proto.pri_tcp.tcpsi_ini;
  ends6.insi_lport = htons(600);
  ends6.insi_fport = htons(443);
  ends6.insi_vflag = INI_IPV6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &ends6.insi_laddr.ina_6);
  inet_pton(AF_INET6, "::ffff:10.0.0.2", &ends6.insi_faddr.ina_6);
  EXPECT_TRUE(socketMatches(six, dotted));

  // Ports in the high bits of the field are not part of the port.
  ends.insi_lport = static_cast<int>(0x12340000u | htons(600));
  EXPECT_TRUE(socketMatches(record, dotted));
  Connection other = dotted;
  other.listenerPort = 444;
  EXPECT_FALSE(socketMatches(record, other));
  record.psi.soi_kind = SOCKINFO_GENERIC;
  EXPECT_FALSE(socketMatches(record, dotted));
}
