// The process information calls served from Linux's /proc.
//
// Processes are the numeric folders of /proc; a process's user is its real user
// id (the first "Uid:" figure of its status). Descriptors are the entries of
// /proc/<pid>/fd, their kind told by the link target. A socket descriptor's
// record comes from the kernel's TCP tables of that process's network namespace
// (/proc/<pid>/net/tcp and tcp6), found by the socket's inode, the table chosen
// by the protocol that the kernel names for the socket: an IPv4 socket is
// flagged INI_IPV4, an IPv6 socket INI_IPV6 even when it holds an IPv4-mapped
// address, as the kernel lists such a socket under tcp6.
//
// As on macOS, anyone may list processes, but only a caller that may inspect a
// process (its own user, or root) reads that process's descriptors, sockets and
// usage; the kernel's own check on /proc/<pid>/fd decides, and a refusal is
// EPERM. A process that has ended is ESRCH.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <string>
#include <vector>

#include "compat/libproc.h"
#include "controls.h"
#include "proc_files.h"
#include "proc_text.h"

namespace compat_libproc {
namespace {

int failWith(int error, int result) {
  errno = error;
  return result;
}

// The errno that the calls give for a /proc failure about one process.
int inspectionError(int error) {
  if (error == EACCES) return EPERM;
  if (error == ENOENT) return ESRCH;
  return error;
}

bool hasRealUid(int pid, uint32_t uid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  std::string text;
  // The owner lines come early; the first 2 KiB always hold them.
  if (readFilePrefixAt(AT_FDCWD, path, 2048, text) != 0) return false;
  ProcessStatus status = parseStatus(text);
  return status.hasRealUid && status.realUid == uid;
}

// The pids of /proc in its order (ascending), all of them or those of one real
// user id. -1 with errno when /proc cannot be read.
int listProcesses(bool oneUser, uint32_t uid, std::vector<int> &pids) {
  if (listingFails()) return failWith(ENOMEM, -1);
  Dir proc = openDirectoryAt(AT_FDCWD, "/proc");
  if (!proc.valid()) return -1;
  if (listingStartsWithZero()) pids.push_back(0);
  for (std::string_view name = proc.next(); !name.empty(); name = proc.next()) {
    std::optional<int> pid = pidOfName(name);
    if (!pid) continue;
    if (oneUser && !hasRealUid(*pid, uid)) continue;
    pids.push_back(*pid);
  }
  return 0;
}

// How many processes there are now: the estimate that a null buffer asks for.
int countProcesses() {
  if (listingFails()) return failWith(ENOMEM, -1);
  Dir proc = openDirectoryAt(AT_FDCWD, "/proc");
  if (!proc.valid()) return -1;
  int count = listingStartsWithZero() ? 1 : 0;
  for (std::string_view name = proc.next(); !name.empty(); name = proc.next())
    if (pidOfName(name)) ++count;
  return count;
}

// Lists pids into a caller's buffer of `size` bytes: the number stored, or -1.
int listInto(bool oneUser, uint32_t uid, void *buffer, int size) {
  if (size < 0) return failWith(EINVAL, -1);
  std::vector<int> pids;
  if (listProcesses(oneUser, uid, pids) != 0) return -1;
  size_t room = static_cast<size_t>(size) / sizeof(int);
  size_t stored = pids.size() < room ? pids.size() : room;
  if (stored > 0) std::memcpy(buffer, pids.data(), stored * sizeof(int));
  return static_cast<int>(stored);
}

// Opens the /proc folder of a process that a per-process call is about.
Fd openInspectedProcess(int pid) {
  if (processVanished(pid) || pid <= 0) {
    errno = ESRCH;
    return Fd();
  }
  Fd dir = openProcessDir(pid);
  if (!dir.valid()) errno = inspectionError(errno);
  return dir;
}

uint32_t descriptorType(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::socket: return PROX_FDTYPE_SOCKET;
    case DescriptorKind::pipe: return PROX_FDTYPE_PIPE;
    case DescriptorKind::file: break;
  }
  return PROX_FDTYPE_VNODE;
}

// Fills up to `room` entries of the caller's buffer from the process's
// descriptor folder; descriptors that close while the folder is read are left
// out. The number filled.
size_t listDescriptors(Dir &fds, void *buffer, size_t room) {
  auto *bytes = static_cast<unsigned char *>(buffer);
  size_t filled = 0;
  std::string target;
  for (std::string_view name = fds.next(); !name.empty() && filled < room; name = fds.next()) {
    std::optional<int> fd = descriptorOfName(name);
    if (!fd) continue;
    std::string path(name);
    if (readLinkAt(fds.fd(), path.c_str(), target) != 0) continue;
    proc_fdinfo entry{*fd, descriptorType(descriptorKindOfLink(target))};
    std::memcpy(bytes + filled * PROC_PIDLISTFD_SIZE, &entry, PROC_PIDLISTFD_SIZE);
    ++filled;
  }
  return filled;
}

int listDescriptorsCall(int pid, void *buffer, int size) {
  if (size < 0) return failWith(EINVAL, 0);
  Fd process = openInspectedProcess(pid);
  if (!process.valid()) return 0;
  Dir fds = openDirectoryAt(process.get(), "fd");
  if (!fds.valid()) return failWith(inspectionError(errno), 0);
  if (buffer == nullptr) {
    int count = 0;
    for (std::string_view name = fds.next(); !name.empty(); name = fds.next()) ++count;
    return count * PROC_PIDLISTFD_SIZE;
  }
  size_t filled = listDescriptors(fds, buffer, static_cast<size_t>(size) / PROC_PIDLISTFD_SIZE);
  return static_cast<int>(filled * PROC_PIDLISTFD_SIZE);
}

void copyAddress(const std::array<uint8_t, 16> &bytes, bool ipv4, in4in6_addr &as46, in6_addr &as6) {
  if (ipv4)
    std::memcpy(&as46.i46a_addr4, bytes.data(), 4);
  else
    std::memcpy(&as6, bytes.data(), 16);
}

void fillTcpRecord(const TcpRow &row, bool ipv4, socket_fdinfo &record) {
  in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  record.psi.soi_kind = SOCKINFO_TCP;
  ends.insi_vflag = ipv4 ? INI_IPV4 : INI_IPV6;
  ends.insi_lport = htons(row.localPort);
  ends.insi_fport = htons(row.remotePort);
  copyAddress(row.localAddress, ipv4, ends.insi_laddr.ina_46, ends.insi_laddr.ina_6);
  copyAddress(row.remoteAddress, ipv4, ends.insi_faddr.ina_46, ends.insi_faddr.ina_6);
}

// The protocol of a socket descriptor as the kernel names it ("TCP", "TCPv6",
// "UNIX-STREAM", "UDP"...). The path goes through this process's descriptor of
// the inspected process's folder, so it cannot reach a later process that took
// the same pid. 0, or -1 with errno set.
int socketProtocol(int processDir, int fd, std::string &protocol) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d/fd/%d", processDir, fd);
  char name[64] = {};
  ssize_t length = ::getxattr(path, "system.sockprotoname", name, sizeof name - 1);
  if (length < 0) return -1;
  protocol.assign(name, ::strnlen(name, static_cast<size_t>(length)));
  return 0;
}

// Reading a TCP table makes the kernel walk its whole connection hash, which
// takes milliseconds however few sockets there are; a search reads one record
// per socket descriptor of every process. So the rows of the last reading of
// each table are kept for a short while and a record is taken from them when
// its socket is listed there; a socket that is not (newer than the reading)
// makes a new reading. A socket's ends cannot change while it stays listed,
// except by a disconnect and a new connect, which the short lifetime bounds.
constexpr int64_t tableLifetimeNs = 100 * 1000 * 1000;

struct TableReading {
  bool valid = false;
  dev_t namespaceDevice = 0;
  ino_t namespaceInode = 0;
  int64_t takenNs = 0;
  std::vector<TcpRow> rows;
};

int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const TcpRow *rowOf(const std::vector<TcpRow> &rows, uint64_t inode) {
  for (const TcpRow &row : rows)
    if (row.inode == inode) return &row;
  return nullptr;
}

// The row of the socket in the table of the process's network namespace.
std::optional<TcpRow> tcpRow(int processDir, bool ipv4, uint64_t inode) {
  static TableReading readings[2];
  TableReading &reading = readings[ipv4 ? 0 : 1];
  struct stat space {};
  bool known = ::fstatat(processDir, "ns/net", &space, 0) == 0;
  int64_t now = monotonicNs();
  bool current = known && reading.valid && reading.namespaceDevice == space.st_dev &&
                 reading.namespaceInode == space.st_ino && now - reading.takenNs < tableLifetimeNs;
  if (current) {
    if (const TcpRow *row = rowOf(reading.rows, inode)) return *row;
  }
  std::string table;
  if (readFileAt(processDir, ipv4 ? "net/tcp" : "net/tcp6", table) != 0) return std::nullopt;
  reading.valid = known;
  reading.namespaceDevice = space.st_dev;
  reading.namespaceInode = space.st_ino;
  reading.takenNs = now;
  reading.rows = parseTcpTable(table, ipv4 ? 4 : 16);
  if (const TcpRow *row = rowOf(reading.rows, inode)) return *row;
  return std::nullopt;
}

// Fills the record of a TCP socket from the kernel's table of its IP version;
// a socket of another kind (a Unix socket, UDP) keeps the generic kind.
void describeSocket(int processDir, int fd, uint64_t inode, socket_fdinfo &record) {
  record.psi.soi_kind = SOCKINFO_GENERIC;
  std::string protocol;
  bool named = socketProtocol(processDir, fd, protocol) == 0;
  for (bool ipv4 : {true, false}) {
    if (named && protocol != (ipv4 ? "TCP" : "TCPv6")) continue;
    if (std::optional<TcpRow> row = tcpRow(processDir, ipv4, inode)) {
      fillTcpRecord(*row, ipv4, record);
      return;
    }
  }
}

int socketInfoCall(int pid, int fd, void *buffer, int size) {
  if (buffer == nullptr || size < PROC_PIDFDSOCKETINFO_SIZE || fd < 0) return failWith(EINVAL, 0);
  Fd process = openInspectedProcess(pid);
  if (!process.valid()) return 0;
  char path[32];
  std::snprintf(path, sizeof path, "fd/%d", fd);
  std::string target;
  if (readLinkAt(process.get(), path, target) != 0) {
    int error = errno;
    // A missing entry is a closed descriptor if the process is still there.
    if (error == ENOENT && checkInspectable(process.get()) == 0) return failWith(EBADF, 0);
    return failWith(inspectionError(error), 0);
  }
  std::optional<uint64_t> inode = socketInodeOfLink(target);
  if (!inode) return failWith(ENOTSOCK, 0);
  socket_fdinfo record;
  std::memset(&record, 0, sizeof record);
  describeSocket(process.get(), fd, *inode, record);
  std::memcpy(buffer, &record, sizeof record);
  return static_cast<int>(sizeof record);
}

// The nearest Linux figure to macOS's physical footprint: the anonymous memory
// that the process has dirtied, resident (RssAnon) or swapped out (VmSwap). Like
// the footprint it leaves out file-backed pages that the system can drop and
// reload, and counts memory that was paged out (macOS compresses it instead).
// Kernel threads and zombies have no such lines and so a footprint of 0.
uint64_t footprintOfStatus(const ProcessStatus &status) {
  return (status.anonymousKiB + status.swappedKiB) * 1024;
}

int usageCall(int pid, rusage_info_t *buffer) {
  if (buffer == nullptr) return failWith(EINVAL, -1);
  Fd process = openInspectedProcess(pid);
  if (!process.valid()) return -1;
  if (checkInspectable(process.get()) != 0) return failWith(inspectionError(errno), -1);
  std::string text;
  if (readFileAt(process.get(), "status", text) != 0) return failWith(inspectionError(errno), -1);
  rusage_info_v0 usage;
  std::memset(&usage, 0, sizeof usage);
  usage.ri_phys_footprint = footprintOverride(pid).value_or(footprintOfStatus(parseStatus(text)));
  std::memcpy(buffer, &usage, sizeof usage);
  return 0;
}

}  // namespace
}  // namespace compat_libproc

using namespace compat_libproc;

extern "C" int proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize) {
  noteCall(Call::listpids);
  if (type != PROC_ALL_PIDS && type != PROC_UID_ONLY) return failWith(EINVAL, -1);
  if (buffer == nullptr) {
    // The estimate counts every process: an upper bound for one user's list.
    int count = countProcesses();
    return count < 0 ? -1 : count * static_cast<int>(sizeof(int));
  }
  int stored = listInto(type == PROC_UID_ONLY, typeinfo, buffer, buffersize);
  return stored < 0 ? -1 : stored * static_cast<int>(sizeof(int));
}

extern "C" int proc_listallpids(void *buffer, int buffersize) {
  noteCall(Call::listallpids);
  if (buffer == nullptr) return countProcesses();
  return listInto(false, 0, buffer, buffersize);
}

extern "C" int proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize) {
  noteCall(Call::pidinfo);
  (void)arg;
  if (flavor != PROC_PIDLISTFDS) return failWith(EINVAL, 0);
  return listDescriptorsCall(pid, buffer, buffersize);
}

extern "C" int proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize) {
  noteCall(Call::pidfdinfo);
  if (flavor != PROC_PIDFDSOCKETINFO) return failWith(EINVAL, 0);
  return socketInfoCall(pid, fd, buffer, buffersize);
}

extern "C" int proc_pid_rusage(int pid, int flavor, rusage_info_t *buffer) {
  noteCall(Call::pidRusage);
  if (flavor != RUSAGE_INFO_V0) return failWith(EINVAL, -1);
  return usageCall(pid, buffer);
}
