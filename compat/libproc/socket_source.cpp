// A TCP socket's record is read from the kernel at every call, so that a
// record always shows the socket as it is at that moment (after a reset, for
// instance, the very next call sees it closed).
//
// The kernel's socket diagnostics answer two questions: a dump of every TCP
// socket of one family, which walks the kernel's whole connection, listener
// and bind tables (about a millisecond however few sockets there are), and the
// lookup of one socket by its ends and its cookie (the kernel's identity of
// the socket object), which is one hash lookup. The ends and cookie of every
// socket seen in the last dump are remembered by inode; a record is then the
// answer of one lookup by them, checked to name the same inode (which also
// tells that the socket is a TCP one). When the lookup finds nothing (the
// socket has moved to other ends, or left the tables) or the inode is new, the
// kernel's name of the socket's protocol is asked and, for TCP, a fresh dump
// decides. A socket found not to be a TCP one is remembered so for a few
// seconds (socket_kinds.h), and needs no asking again then. Only identities
// and kinds are remembered, never what a record says. A TCP
// socket that no table lists (never bound, or closed by a reset) is in no dump
// either, so each record of it costs a whole dump.
//
// The diagnostics see the caller's network namespace. A socket they do not
// list, of a process in another namespace, is read from that namespace's text
// tables under /proc/<pid>/net, also afresh at each call.
#include "socket_source.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls.h"
#include "proc_files.h"
#include "proc_text.h"
#include "socket_diag.h"
#include "socket_kinds.h"
#include "socket_record.h"

namespace compat_libproc {
namespace {

// What the kernel names the protocol of the socket at a descriptor ("TCP",
// "TCPv6", "UNIX-STREAM", "UDP"...), taken for the socket with this inode
// only when the descriptor's link still names that socket after the name was
// read: a name read from a later process that took the same pid, or from a
// descriptor that was closed and opened again, is never taken for the
// socket's.
enum class SocketKind { tcp4, tcp6, other, unknown };

SocketKind kindAt(int pid, int fd, uint64_t inode) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, fd);
  char name[64] = {};
  ssize_t length = ::getxattr(path, "system.sockprotoname", name, sizeof name - 1);
  if (length < 0) return SocketKind::unknown;
  std::string_view protocol(name, ::strnlen(name, static_cast<size_t>(length)));
  std::string target;
  if (readLinkAt(AT_FDCWD, path, target) != 0 || socketInodeOfLink(target) != inode) return SocketKind::unknown;
  return protocol == "TCP" ? SocketKind::tcp4 : protocol == "TCPv6" ? SocketKind::tcp6 : SocketKind::other;
}

// The sockets lately found not to be TCP ones.
OtherSocketMemory &otherSockets() {
  static OtherSocketMemory memory;
  return memory;
}

// The family of the socket with this inode at the descriptor: AF_INET or
// AF_INET6 for a TCP socket, 0 for any other or when it cannot be told.
int tcpFamily(int pid, int fd, uint64_t inode) {
  int64_t now = monotonicNanoseconds();
  if (otherSockets().known(inode, now)) return 0;
  switch (kindAt(pid, fd, inode)) {
    case SocketKind::tcp4: return AF_INET;
    case SocketKind::tcp6: return AF_INET6;
    case SocketKind::other: otherSockets().learn(inode, now); return 0;
    case SocketKind::unknown: return 0;
  }
  return 0;
}

struct Namespace {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Namespace &) const = default;
};

std::optional<Namespace> namespaceAt(int dirFd, const char *path) {
  struct stat space {};
  if (::fstatat(dirFd, path, &space, 0) != 0) return std::nullopt;
  return Namespace{space.st_dev, space.st_ino};
}

bool inOwnNamespace(int pid) {
  static const std::optional<Namespace> own = namespaceAt(AT_FDCWD, "/proc/self/ns/net");
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/ns/net", pid);
  std::optional<Namespace> theirs = namespaceAt(AT_FDCWD, path);
  // A namespace that cannot be told is taken for the caller's own.
  return !own || !theirs || *own == *theirs;
}

// The identities of the last dump of each family, by inode.
using Identities = std::unordered_map<uint64_t, DiagSocket>;

Identities &identitiesOf(int family) {
  static Identities inet, inet6;
  return family == AF_INET ? inet : inet6;
}

// A fresh dump: -1 when the kernel could not be asked, else 0 and the socket
// with this inode if the dump lists it.
int freshDump(int family, uint64_t inode, std::optional<DiagSocket> &found) {
  std::vector<DiagSocket> sockets;
  if (dumpTcpSockets(family, sockets) != 0) return -1;
  Identities &identities = identitiesOf(family);
  identities.clear();
  for (const DiagSocket &socket : sockets) {
    if (socket.inode == 0) continue;  // no descriptor holds it
    identities[socket.inode] = socket;
    if (socket.inode == inode) found = socket;
  }
  return 0;
}

// The current record of a socket seen in the last dump of its family, by one
// lookup of its ends and cookie; nothing when no socket with those has this
// inode now. A socket found so is a TCP socket: its kind needs no asking.
std::optional<DiagSocket> lookedUp(uint64_t inode) {
  for (int family : {AF_INET, AF_INET6}) {
    Identities &identities = identitiesOf(family);
    auto known = identities.find(inode);
    if (known == identities.end()) continue;
    DiagSocket current;
    if (lookupTcpSocket(known->second, current) == 0 && current.inode == inode) return current;
    return std::nullopt;
  }
  return std::nullopt;
}

// The socket in the text table of the process's own namespace.
std::optional<DiagSocket> tabledSocket(int pid, int family, uint64_t inode) {
  std::string table;
  if (readProcessFile(pid, family == AF_INET ? "net/tcp" : "net/tcp6", table) != 0) return std::nullopt;
  std::optional<TcpRow> row = findTcpRow(table, family == AF_INET ? 4 : 16, inode);
  if (!row) return std::nullopt;
  DiagSocket socket;
  socket.family = family;
  socket.state = row->state;
  socket.localAddress = row->localAddress;
  socket.remoteAddress = row->remoteAddress;
  socket.localPort = row->localPort;
  socket.remotePort = row->remotePort;
  socket.inode = row->inode;
  return socket;
}

// The last listed reading of each socket, by inode, kept only under the test
// control that serves a closed socket as the system does: with the ends its
// control block still holds and no IP version flags (xnu's in_pcbdetach).
// Linux shows no ends for such a socket without taking its descriptor.
std::unordered_map<uint64_t, DiagSocket> &lastReadings() {
  static std::unordered_map<uint64_t, DiagSocket> readings;
  return readings;
}

void fillListedRecord(const DiagSocket &socket, socket_fdinfo &record) {
  if (closedSocketsKeepEnds()) lastReadings()[socket.inode] = socket;
  fillTcpRecord(socket, record);
}

void fillClosedRecord(int family, uint64_t inode, socket_fdinfo &record) {
  auto kept = closedSocketsKeepEnds() ? lastReadings().find(inode) : lastReadings().end();
  if (kept == lastReadings().end()) {
    fillUnlistedTcpRecord(family, record);
    return;
  }
  fillTcpRecord(kept->second, record);
  record.psi.soi_proto.pri_tcp.tcpsi_state = TSI_S_CLOSED;
  record.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag = 0;
}

}  // namespace

void describeSocket(int pid, int fd, uint64_t inode, socket_fdinfo &record) {
  record.psi.soi_kind = SOCKINFO_GENERIC;
  std::optional<DiagSocket> socket = lookedUp(inode);
  if (socket) {
    fillListedRecord(*socket, record);
    return;
  }
  int family = tcpFamily(pid, fd, inode);
  if (family == 0) return;
  // Socket inodes are unique across namespaces: a socket that the caller's
  // diagnostics list is in the caller's namespace. Only one they do not list
  // may be one of another namespace's.
  bool asked = freshDump(family, inode, socket) == 0;
  if (!socket && (!asked || !inOwnNamespace(pid))) socket = tabledSocket(pid, family, inode);
  if (socket)
    fillListedRecord(*socket, record);
  else
    fillClosedRecord(family, inode, record);
}

}  // namespace compat_libproc
