/*
 * Asks the system which processes a user has, which descriptors a process has open, and what a
 * socket record or a process's user id says. The search goes from process ids to descriptor
 * entries to socket records. The two listings return the system's byte count unchanged for the
 * caller to interpret, while the two record readers reduce it to true or false.
 */
#include "process_table.h"

#include <cstddef>
#include <cstring>

// The search reads these fields of the system's records at these offsets; a
// build against other declarations than the system's stops here.
static_assert(sizeof(proc_fdinfo) == 8 && offsetof(proc_fdinfo, proc_fd) == 0 &&
              offsetof(proc_fdinfo, proc_fdtype) == 4, "proc_fdinfo");
static_assert(sizeof(socket_fdinfo) == 792, "socket_fdinfo");
static_assert(offsetof(socket_fdinfo, psi.soi_kind) == 256, "soi_kind");
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_fport) == 264, "insi_fport");
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_lport) == 268, "insi_lport");
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag) == 288, "insi_vflag");
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_faddr) == 296, "insi_faddr");
static_assert(offsetof(socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_laddr) == 312, "insi_laddr");
// An IPv4 address fills the last 4 of the union's 16 bytes, so the remote one starts at 296 + 12 =
// 308.
static_assert(offsetof(in4in6_addr, i46a_addr4) == 12, "i46a_addr4");
static_assert(sizeof(proc_bsdshortinfo) == PROC_PIDT_SHORTBSDINFO_SIZE &&
              offsetof(proc_bsdshortinfo, pbsi_uid) == 36, "proc_bsdshortinfo");

uint32_t realUserId() { return static_cast<uint32_t>(getuid()); }

int listUserProcesses(uint32_t uid, int32_t *pids, int bytes) {
  return proc_listpids(PROC_UID_ONLY, uid, pids, bytes);
}

int listDescriptors(int32_t pid, proc_fdinfo *entries, int bytes) {
  return proc_pidinfo(pid, PROC_PIDLISTFDS, 0, entries, bytes);
}

bool runsAsUser(int32_t pid, uint32_t uid) {
  proc_bsdshortinfo info;
  std::memset(&info, 0, sizeof info);
  int filled = proc_pidinfo(pid, PROC_PIDT_SHORTBSDINFO, 0, &info, PROC_PIDT_SHORTBSDINFO_SIZE);
  // The size test must come first: after a failed call the zeroed record would still match uid 0.
  return filled == PROC_PIDT_SHORTBSDINFO_SIZE && info.pbsi_uid == uid;
}

bool readSocketRecord(int32_t pid, int32_t fd, socket_fdinfo &record) {
  // The search reuses one record for successive descriptors, so clearing it keeps an earlier
  // socket's ends out.
  std::memset(&record, 0, sizeof record);
  // A shorter record than the whole is not one that can be read safely.
  return proc_pidfdinfo(pid, fd, PROC_PIDFDSOCKETINFO, &record, socketInfoSize) == socketInfoSize;
}
