// The process information calls served from Linux's /proc.
//
// Processes are the numeric folders of /proc. PROC_UID_ONLY selects a process
// by its effective user id, which is the owner of its /proc folder (the kernel
// gives that folder the effective ids of the process, whether or not it may
// be dumped); PROC_RUID_ONLY by its real user id, the first "Uid:" figure of
// its status. Descriptors are the entries of /proc/<pid>/fd, their kind told by
// the link target. A socket descriptor's record is read from the kernel at
// each call (socket_source.cpp).
//
// As on macOS, anyone may list processes, but only a caller that may inspect a
// process (its own user, or root) reads that process's descriptors, sockets and
// usage; the kernel's own check on /proc/<pid>/fd decides, and a refusal is
// EPERM. A process that has ended is ESRCH.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compat/libproc.h"
#include "controls.h"
#include "kernel_threads.h"
#include "proc_files.h"
#include "proc_text.h"
#include "socket_diag.h"
#include "socket_source.h"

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

enum class Selection { all, effectiveUid, realUid };

bool hasEffectiveUid(int procDir, std::string_view name, uint32_t uid) {
  std::string path(name);
  struct stat folder {};
  return ::fstatat(procDir, path.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0 && folder.st_uid == uid;
}

bool hasRealUid(int pid, uint32_t uid) {
  std::string text;
  if (readProcessRecord(pid, "status", text) != 0) return false;
  ProcessStatus status = parseStatus(text);
  return status.hasRealUid && status.realUid == uid;
}

bool selected(Selection selection, int procDir, std::string_view name, int pid, uint32_t uid) {
  switch (selection) {
    case Selection::all: return true;
    case Selection::effectiveUid: return hasEffectiveUid(procDir, name, uid);
    case Selection::realUid: return hasRealUid(pid, uid);
  }
  return false;
}

// One listed process and where it stands in the system's order.
struct Listed {
  int pid = 0;
  bool zombie = false;
  uint64_t startTicks = 0;
};

// The system's order: the live processes newest first (a process goes to the
// head of the list when it forks), then the kernel task, then the zombies,
// newest first as well. Linux keeps no time of exec, so only the fork counts
// here; processes started in the same tick go by pid, the higher first.
bool listedBefore(const Listed &a, const Listed &b) {
  if (a.zombie != b.zombie) return !a.zombie;
  if (a.startTicks != b.startTicks) return a.startTicks > b.startTicks;
  return a.pid > b.pid;
}

// The place of a listed process from its stat; nothing for one that has
// ended since.
std::optional<ListingPlace> placeOf(int procDir, std::string_view name) {
  std::string path(name);
  path += "/stat";
  std::string text;
  if (readRecordAt(procDir, path.c_str(), text) != 0) return std::nullopt;
  return listingPlaceOfStat(text);
}

// On macOS the kernel's threads are threads of one process, the kernel task
// (pid 0), which the listings serve in their stead; Linux gives each of them a
// pid of its own, and the listings leave them out.
KernelThreadMemory &kernelThreads() {
  static KernelThreadMemory memory = [] {
    struct utsname system {};
    return KernelThreadMemory(::uname(&system) == 0 && kernelThreadsNeverExec(system.release));
  }();
  return memory;
}

// Whether the kernel task belongs in a listing: it runs as root, with root
// as its real user too.
bool kernelTaskSelected(Selection selection, uint32_t uid) {
  return selection == Selection::all || uid == 0;
}

// The pids of /proc in the system's order, all of them or those of one user.
// -1 with errno when /proc cannot be read.
int listProcesses(Selection selection, uint32_t uid, std::vector<int> &pids) {
  if (listingFails()) return failWith(ENOMEM, -1);
  Dir proc = openDirectoryAt(AT_FDCWD, "/proc");
  if (!proc.valid()) return -1;
  std::vector<Listed> listed;
  KernelThreadMemory &threads = kernelThreads();
  threads.beginListing();
  for (std::string_view name = proc.next(); !name.empty(); name = proc.next()) {
    std::optional<int> pid = pidOfName(name);
    if (!pid || threads.recalled(*pid, proc.inode())) continue;
    if (!selected(selection, proc.fd(), name, *pid, uid)) continue;
    std::optional<ListingPlace> place = placeOf(proc.fd(), name);
    if (!place) continue;
    if (place->kernelThread)
      threads.note(*pid, proc.inode());
    else
      listed.push_back(Listed{*pid, place->state == 'Z' || place->state == 'X', place->startTicks});
  }
  threads.endListing();
  std::sort(listed.begin(), listed.end(), listedBefore);
  // The kernel task is last of the live processes.
  bool zeroDue = kernelTaskSelected(selection, uid);
  for (const Listed &process : listed) {
    if (process.zombie && zeroDue) {
      pids.push_back(0);
      zeroDue = false;
    }
    pids.push_back(process.pid);
  }
  if (zeroDue) pids.push_back(0);
  return 0;
}

// Whether the system has swap space in use, as the latest listing or estimate
// saw it (footprintOf). Unknown until one of them, or a usage call, takes it.
enum class SwapState { unknown, none, inUse };
SwapState swapState = SwapState::unknown;

void noteSwap(const struct sysinfo &figures) {
  swapState = figures.totalswap != 0 ? SwapState::inUse : SwapState::none;
}

// The system figures, taken once per listing or estimate; they also tell
// whether swap space is in use, which the usage calls after it go by.
int takeSystemFigures(struct sysinfo &figures) {
  figures = {};
  if (::sysinfo(&figures) != 0) {
    swapState = SwapState::unknown;
    return -1;
  }
  noteSwap(figures);
  return 0;
}

// The estimate that a null buffer asks for: the number of tasks the kernel
// runs, every thread counted, which no count of processes exceeds, and the
// kernel task.
int estimateProcesses() {
  if (listingFails()) return failWith(ENOMEM, -1);
  struct sysinfo figures;
  if (takeSystemFigures(figures) != 0) return -1;
  return static_cast<int>(figures.procs) + 1;
}

// Lists pids into a caller's buffer of `size` bytes: the number stored, or -1.
int listInto(Selection selection, uint32_t uid, void *buffer, int size) {
  if (size < 0) return failWith(EINVAL, -1);
  std::vector<int> pids;
  if (listProcesses(selection, uid, pids) != 0) return -1;
  struct sysinfo figures;
  takeSystemFigures(figures);
  size_t room = static_cast<size_t>(size) / sizeof(int);
  size_t stored = pids.size() < room ? pids.size() : room;
  if (stored > 0) std::memcpy(buffer, pids.data(), stored * sizeof(int));
  return static_cast<int>(stored);
}

// Opens the descriptor folder of a process, which only a caller that may
// inspect the process can open.
Fd openDescriptorFolder(int pid) {
  if (processVanished(pid) || pid <= 0) {
    errno = ESRCH;
    return Fd();
  }
  Fd folder = openProcessFolder(pid, "fd");
  if (!folder.valid()) errno = inspectionError(errno);
  return folder;
}

uint32_t descriptorType(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::socket: return PROX_FDTYPE_SOCKET;
    case DescriptorKind::pipe: return PROX_FDTYPE_PIPE;
    case DescriptorKind::file: break;
  }
  return PROX_FDTYPE_VNODE;
}

// The descriptor folder of the process listed last, kept open until the next
// listing, so that the records of its descriptors that the caller asks for
// next read their links relative to it instead of walking the whole path
// again. It is only a quicker way to the same entries: the kernel checks the
// caller's access at every read, and once the process has ended every read
// in it fails and the path, which may now lead to a later process with the
// same pid, is read instead.
struct ListedFolder {
  int pid = 0;
  Fd folder;
};

ListedFolder &listedFolder() {
  static ListedFolder listed;
  return listed;
}

// The descriptors that this service holds open in the caller itself while it
// lists the caller's descriptors: the folder being read, the folder kept from
// the listing before, and the socket it asks the kernel's socket diagnostics
// through. A Mac's libproc holds none, so a listing of the caller leaves them
// out.
using ServiceDescriptors = std::array<int, 3>;

ServiceDescriptors serviceDescriptors(int pid, const Dir &reading) {
  if (pid != ::getpid()) return {-1, -1, -1};
  return {reading.fd(), listedFolder().folder.get(), diagnosticsDescriptor()};
}

// Fills up to `room` entries of the caller's buffer from the process's
// descriptor folder; descriptors that close while the folder is read are left
// out. The number filled.
size_t listDescriptors(Dir &fds, const ServiceDescriptors &hidden, void *buffer, size_t room) {
  auto *bytes = static_cast<unsigned char *>(buffer);
  size_t filled = 0;
  std::string target;
  for (std::string_view name = fds.next(); !name.empty() && filled < room; name = fds.next()) {
    std::optional<int> fd = descriptorOfName(name);
    if (!fd || std::find(hidden.begin(), hidden.end(), *fd) != hidden.end()) continue;
    std::string path(name);
    if (readLinkAt(fds.fd(), path.c_str(), target) != 0) continue;
    proc_fdinfo entry{*fd, descriptorType(descriptorKindOfLink(target))};
    std::memcpy(bytes + filled * PROC_PIDLISTFD_SIZE, &entry, PROC_PIDLISTFD_SIZE);
    ++filled;
  }
  return filled;
}

// Room for descriptors opened between an estimate and the listing, which the
// system adds to its estimate as well.
constexpr int spareDescriptorEntries = 20;

// Whether the caller may inspect a process whose /proc entries belong to
// `owner`. The kernel gives every entry of a process the same owner: the
// process's effective user, or root when the process may not be dumped or has
// no memory (a zombie, a kernel thread). The descriptor folder, whose opening
// decides what a caller may inspect, lets in its owner, the process itself
// and root (the capability to read any folder) and nobody else; so the owner
// of any entry that a call stats or reads anyway decides as that opening
// would, without a check of its own.
//
// Root and the process itself may inspect it whoever owns its entries.
bool mayInspectWhateverOwner(int pid) { return ::geteuid() == 0 || pid == ::getpid(); }

bool mayInspectOwner(int pid, uid_t owner) {
  return mayInspectWhateverOwner(pid) || owner == ::geteuid();
}

// The estimate: the kernel gives the number of open descriptors as the size of
// the descriptor folder, which the caller must be allowed to open.
int estimateDescriptors(int pid) {
  if (processVanished(pid) || pid <= 0) return failWith(ESRCH, 0);
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
  struct stat figures {};
  if (::stat(path, &figures) != 0) return failWith(inspectionError(errno), 0);
  if (!mayInspectOwner(pid, figures.st_uid)) return failWith(EPERM, 0);
  return static_cast<int>(figures.st_size + spareDescriptorEntries) * PROC_PIDLISTFD_SIZE;
}

int listDescriptorsCall(int pid, void *buffer, int size) {
  if (size < 0) return failWith(EINVAL, 0);
  if (buffer == nullptr) return estimateDescriptors(pid);
  Dir fds(openDescriptorFolder(pid));
  if (!fds.valid()) return 0;
  size_t room = static_cast<size_t>(size) / PROC_PIDLISTFD_SIZE;
  size_t filled = listDescriptors(fds, serviceDescriptors(pid, fds), buffer, room);
  listedFolder() = ListedFolder{pid, fds.take()};
  return static_cast<int>(filled * PROC_PIDLISTFD_SIZE);
}

// A missing descriptor entry: a closed descriptor if the process is still
// there and may be inspected, else the reason it cannot be.
int missingDescriptorError(int pid, int error) {
  if (error != ENOENT) return inspectionError(error);
  Fd folder = openDescriptorFolder(pid);
  return folder.valid() ? EBADF : errno;
}

// The link of one descriptor of a process. 0, or -1 with errno set.
int readDescriptorLink(int pid, int fd, std::string &target) {
  const ListedFolder &listed = listedFolder();
  if (listed.pid == pid && listed.folder.valid()) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", fd);
    if (readLinkAt(listed.folder.get(), name, target) == 0) return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, fd);
  return readLinkAt(AT_FDCWD, path, target);
}

int socketInfoCall(int pid, int fd, void *buffer, int size) {
  if (size < PROC_PIDFDSOCKETINFO_SIZE) return failWith(ENOMEM, 0);
  if (buffer == nullptr) return failWith(EFAULT, 0);
  if (fd < 0) return failWith(EBADF, 0);
  if (processVanished(pid) || pid <= 0) return failWith(ESRCH, 0);
  std::string target;
  if (readDescriptorLink(pid, fd, target) != 0) return failWith(missingDescriptorError(pid, errno), 0);
  std::optional<uint64_t> inode = socketInodeOfLink(target);
  if (!inode) return failWith(ENOTSOCK, 0);
  socket_fdinfo record;
  std::memset(&record, 0, sizeof record);
  describeSocket(pid, fd, *inode, record);
  std::memcpy(buffer, &record, sizeof record);
  return static_cast<int>(sizeof record);
}

// A process's ids and state from its status file, which anyone may read, as
// the system serves this record to any caller. A zombie is served only when
// the caller asks for zombies too (argument 1).
int shortInfoCall(int pid, uint64_t arg, void *buffer, int size) {
  if (buffer == nullptr || size < PROC_PIDT_SHORTBSDINFO_SIZE) return failWith(ENOMEM, 0);
  if (processVanished(pid) || pid <= 0) return failWith(ESRCH, 0);
  std::string text;
  if (readProcessRecord(pid, "status", text) != 0) return failWith(inspectionError(errno), 0);
  ProcessStatus status = parseStatus(text);
  if (!status.hasIds) return failWith(ESRCH, 0);
  bool zombie = status.state == 'Z' || status.state == 'X';
  if (zombie && arg != 1) return failWith(ESRCH, 0);
  proc_bsdshortinfo info;
  std::memset(&info, 0, sizeof info);
  info.pbsi_pid = static_cast<uint32_t>(pid);
  info.pbsi_ppid = static_cast<uint32_t>(status.parentPid);
  info.pbsi_status = zombie ? SZOMB : status.state == 'T' || status.state == 't' ? SSTOP : SRUN;
  info.pbsi_ruid = status.uids[0];
  info.pbsi_uid = status.uids[1];
  info.pbsi_svuid = status.uids[2];
  info.pbsi_rgid = status.gids[0];
  info.pbsi_gid = status.gids[1];
  info.pbsi_svgid = status.gids[2];
  std::memcpy(buffer, &info, sizeof info);
  return static_cast<int>(sizeof info);
}

// The nearest Linux figure to macOS's physical footprint: the anonymous memory
// that the process has dirtied, resident (RssAnon) or swapped out (VmSwap). Like
// the footprint it leaves out file-backed pages that the system can drop and
// reload, and counts memory that was paged out (macOS compresses it instead).
// Kernel threads and zombies have no memory and so a footprint of 0.
//
// The status file carries both figures but is costly to make. The small statm
// file carries the resident pages and, of them, the file-backed and shared
// ones, whose difference is RssAnon; without any swap space no page is swapped
// out, so VmSwap is 0 and statm alone gives the figure. Whether swap space is
// in use is taken once per listing (a caller samples the processes of one
// listing), or here when no listing has taken it.
bool swapInUse() {
  if (swapState == SwapState::unknown) {
    struct sysinfo figures;
    if (takeSystemFigures(figures) != 0) return true;
  }
  return swapState == SwapState::inUse;
}

// Reads a record file of a process that only a caller who may inspect the
// process reads. 0, or -1 with errno set (EPERM for a refusal).
// Only a caller other than root and the process itself asks the file's owner.
int readInspectableRecord(int pid, const char *name, std::string &text) {
  Fd file = openProcessFile(pid, name);
  if (!file.valid()) return failWith(inspectionError(errno), -1);
  if (!mayInspectWhateverOwner(pid)) {
    struct stat entry {};
    if (::fstat(file.get(), &entry) != 0) return failWith(inspectionError(errno), -1);
    if (!mayInspectOwner(pid, entry.st_uid)) return failWith(EPERM, -1);
  }
  if (readRecord(file.get(), text) != 0) return failWith(inspectionError(errno), -1);
  return 0;
}

int footprintOf(int pid, uint64_t &bytes) {
  std::string text;
  if (!swapInUse()) {
    if (readInspectableRecord(pid, "statm", text) != 0) return -1;
    std::optional<uint64_t> pages = anonymousPagesOfStatm(text);
    if (!pages) return failWith(EIO, -1);
    bytes = *pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return 0;
  }
  if (readInspectableRecord(pid, "status", text) != 0) return -1;
  ProcessStatus status = parseStatus(text);
  bytes = (status.anonymousKiB + status.swappedKiB) * 1024;
  return 0;
}

void fillUsage(void *buffer, uint64_t footprint) {
  rusage_info_v0 usage;
  std::memset(&usage, 0, sizeof usage);
  usage.ri_phys_footprint = footprint;
  std::memcpy(buffer, &usage, sizeof usage);
}

// Whether the process is a zombie of the caller's own effective user, whose
// usage record the system serves, with no memory left. Linux gives a zombie's
// descriptor folder to root, so for a caller other than root the folder cannot
// decide.
bool zombieOfCaller(int pid) {
  std::string text;
  if (readProcessRecord(pid, "status", text) != 0) return false;
  ProcessStatus status = parseStatus(text);
  return status.state == 'Z' && status.hasIds && status.uids[1] == ::geteuid();
}

// The kernel task (pid 0) is root's. Linux has no such process to measure:
// only a footprint given by the control `footprint=0:BYTES` can be served.
int kernelTaskUsage(void *buffer) {
  if (::geteuid() != 0) return failWith(EPERM, -1);
  std::optional<uint64_t> bytes = footprintOverride(0);
  if (!bytes) return failWith(ESRCH, -1);
  fillUsage(buffer, *bytes);
  return 0;
}

int usageCall(int pid, rusage_info_t *buffer) {
  if (buffer == nullptr) return failWith(EINVAL, -1);
  if (pid == 0 && !processVanished(0)) return kernelTaskUsage(buffer);
  if (processVanished(pid) || pid <= 0) return failWith(ESRCH, -1);
  // Only a caller that may inspect the process reads its usage, and a caller
  // of a zombie's own user.
  uint64_t bytes = 0;
  if (footprintOf(pid, bytes) != 0) {
    const int refusal = errno;
    if (refusal != EPERM || !zombieOfCaller(pid)) return failWith(refusal, -1);
    bytes = 0;
  }
  fillUsage(buffer, footprintOverride(pid).value_or(bytes));
  return 0;
}

}  // namespace
}  // namespace compat_libproc

using namespace compat_libproc;

extern "C" int proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize) {
  noteCall(Call::listpids);
  Selection selection;
  switch (type) {
    case PROC_ALL_PIDS: selection = Selection::all; break;
    case PROC_UID_ONLY: selection = Selection::effectiveUid; break;
    case PROC_RUID_ONLY: selection = Selection::realUid; break;
    default: return failWith(EINVAL, 0);
  }
  if (buffer == nullptr) {
    // The estimate counts every process: an upper bound for one user's list.
    int count = estimateProcesses();
    return count < 0 ? 0 : count * static_cast<int>(sizeof(int));
  }
  int stored = listInto(selection, typeinfo, buffer, buffersize);
  return stored < 0 ? 0 : stored * static_cast<int>(sizeof(int));
}

extern "C" int proc_listallpids(void *buffer, int buffersize) {
  noteCall(Call::listallpids);
  int count = buffer == nullptr ? estimateProcesses() : listInto(Selection::all, 0, buffer, buffersize);
  return count < 0 ? 0 : count;
}

extern "C" int proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize) {
  noteCall(Call::pidinfo);
  if (flavor == PROC_PIDT_SHORTBSDINFO) return shortInfoCall(pid, arg, buffer, buffersize);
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
