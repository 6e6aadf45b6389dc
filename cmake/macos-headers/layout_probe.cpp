// The sizes, offsets and constants that the macOS programs rely on, as the
// headers they are compiled against give them: the system's on macOS,
// compat's elsewhere. check.cmake compiles this file both ways and reads the
// values from each object's section (a macOS object cannot run here), in the
// order of the lines below, which also name them: one TESK_LAYOUT or TESK_FIELD a line.
#include <stddef.h>
#include <stdint.h>

#if defined(__APPLE__)
#include <libproc.h>
#include <mach/mach.h>
#include <sys/proc_info.h>
#include <sys/resource.h>
#include <sys/sysctl.h>
// Mach-O names a section by its segment and its own name, joined by a comma, and each part holds
// at most 16 characters. The array goes into the __DATA segment, in a section that holds nothing
// else from this source, so a reader can take the section's contents as the values themselves with
// no symbol lookup.
#define TESK_LAYOUT_SECTION "__DATA,__tesk_layout"
#else
#include "compat/libproc.h"
#include "compat/mach.h"
#include "compat/sysctl.h"
// An object format without segments takes one plain name here. The two spellings differ, so a
// reader of the objects has to look for the name that belongs to the target. Renaming one section
// means changing that lookup as well.
#define TESK_LAYOUT_SECTION ".tesk_layout"
#endif

// The name argument is dropped by the preprocessor: it labels the line for whoever reads the
// source and leaves no trace in the object. The cast makes each entry eight bytes wide, whatever
// the type of the constant, so the section can be read in equal steps. The comma belongs to the
// macro, which is why the lines of the table have no separators. Both macros must keep it, or two
// neighbouring entries would no longer parse as list items.
#define TESK_LAYOUT(name, value) static_cast<uint64_t>(value),
// Two values for a field: its offset, then its size.
#define TESK_FIELD(type, field) \
  static_cast<uint64_t>(offsetof(type, field)), static_cast<uint64_t>(sizeof(static_cast<type *>(nullptr)->field)),

// The array is flat and holds no names, so a value is known only by its position. Entry 0 is the
// size of kinfo_proc, entries 1 and 2 are the offset and size of tv_sec, and entry 3 is the offset
// of tv_usec. A line added in the middle shifts everything after it. The initializers are
// constants, so the values sit in the object file without any code being run. The used attribute
// keeps the array although nothing refers to it, and extern "C" gives it an unmangled name with
// external linkage, which a const array would otherwise lack.
extern "C" __attribute__((used, section(TESK_LAYOUT_SECTION))) const uint64_t tesk_layout[] = {
  TESK_LAYOUT(kinfo_proc, sizeof(struct kinfo_proc))
  TESK_FIELD(struct kinfo_proc, kp_proc.p_starttime.tv_sec)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_starttime.tv_usec)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_flag)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_stat)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_pid)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_oppid)
  TESK_FIELD(struct kinfo_proc, kp_proc.p_comm)
  TESK_FIELD(struct kinfo_proc, kp_eproc)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_pcred.p_ruid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_pcred.p_svuid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_pcred.p_rgid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_pcred.p_svgid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_ucred.cr_uid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_ucred.cr_ngroups)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_ucred.cr_groups)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_ppid)
  TESK_FIELD(struct kinfo_proc, kp_eproc.e_pgid)
  TESK_LAYOUT(CTL_KERN, CTL_KERN)
  TESK_LAYOUT(KERN_ARGMAX, KERN_ARGMAX)
  TESK_LAYOUT(KERN_PROC, KERN_PROC)
  TESK_LAYOUT(KERN_PROC_ALL, KERN_PROC_ALL)
  TESK_LAYOUT(KERN_PROC_PID, KERN_PROC_PID)
  TESK_LAYOUT(KERN_PROCARGS2, KERN_PROCARGS2)
  TESK_LAYOUT(MAXCOMLEN, MAXCOMLEN)
  TESK_LAYOUT(SIDL, SIDL)
  TESK_LAYOUT(SRUN, SRUN)
  TESK_LAYOUT(SSLEEP, SSLEEP)
  TESK_LAYOUT(SSTOP, SSTOP)
  TESK_LAYOUT(SZOMB, SZOMB)
  TESK_LAYOUT(P_TRACED, P_TRACED)
  TESK_LAYOUT(P_WEXIT, P_WEXIT)
  TESK_LAYOUT(proc_fdinfo, sizeof(struct proc_fdinfo))
  TESK_FIELD(struct proc_fdinfo, proc_fd)
  TESK_FIELD(struct proc_fdinfo, proc_fdtype)
  TESK_LAYOUT(proc_bsdshortinfo, sizeof(struct proc_bsdshortinfo))
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_pid)
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_ppid)
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_pgid)
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_status)
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_uid)
  TESK_FIELD(struct proc_bsdshortinfo, pbsi_ruid)
  TESK_LAYOUT(socket_fdinfo, sizeof(struct socket_fdinfo))
  TESK_FIELD(struct socket_fdinfo, psi.soi_family)
  TESK_FIELD(struct socket_fdinfo, psi.soi_kind)
  TESK_FIELD(struct socket_fdinfo, psi.soi_proto)
  TESK_LAYOUT(in_sockinfo, sizeof(struct in_sockinfo))
  TESK_FIELD(struct in_sockinfo, insi_fport)
  TESK_FIELD(struct in_sockinfo, insi_lport)
  TESK_FIELD(struct in_sockinfo, insi_vflag)
  TESK_FIELD(struct in_sockinfo, insi_faddr)
  TESK_FIELD(struct in_sockinfo, insi_laddr)
  TESK_FIELD(struct in4in6_addr, i46a_addr4)
  TESK_LAYOUT(tcp_sockinfo, sizeof(struct tcp_sockinfo))
  TESK_FIELD(struct tcp_sockinfo, tcpsi_ini)
  TESK_FIELD(struct tcp_sockinfo, tcpsi_state)
  TESK_LAYOUT(PROC_ALL_PIDS, PROC_ALL_PIDS)
  TESK_LAYOUT(PROC_UID_ONLY, PROC_UID_ONLY)
  TESK_LAYOUT(PROC_RUID_ONLY, PROC_RUID_ONLY)
  TESK_LAYOUT(PROC_PIDLISTFDS, PROC_PIDLISTFDS)
  TESK_LAYOUT(PROC_PIDLISTFD_SIZE, PROC_PIDLISTFD_SIZE)
  TESK_LAYOUT(PROC_PIDT_SHORTBSDINFO, PROC_PIDT_SHORTBSDINFO)
  TESK_LAYOUT(PROC_PIDT_SHORTBSDINFO_SIZE, PROC_PIDT_SHORTBSDINFO_SIZE)
  TESK_LAYOUT(PROC_PIDFDSOCKETINFO, PROC_PIDFDSOCKETINFO)
  TESK_LAYOUT(PROC_PIDFDSOCKETINFO_SIZE, PROC_PIDFDSOCKETINFO_SIZE)
  TESK_LAYOUT(PROX_FDTYPE_VNODE, PROX_FDTYPE_VNODE)
  TESK_LAYOUT(PROX_FDTYPE_SOCKET, PROX_FDTYPE_SOCKET)
  TESK_LAYOUT(PROX_FDTYPE_PIPE, PROX_FDTYPE_PIPE)
  TESK_LAYOUT(SOCKINFO_GENERIC, SOCKINFO_GENERIC)
  TESK_LAYOUT(SOCKINFO_IN, SOCKINFO_IN)
  TESK_LAYOUT(SOCKINFO_TCP, SOCKINFO_TCP)
  TESK_LAYOUT(INI_IPV4, INI_IPV4)
  TESK_LAYOUT(INI_IPV6, INI_IPV6)
  TESK_LAYOUT(TSI_S_CLOSED, TSI_S_CLOSED)
  TESK_LAYOUT(TSI_S_LISTEN, TSI_S_LISTEN)
  TESK_LAYOUT(TSI_S_SYN_SENT, TSI_S_SYN_SENT)
  TESK_LAYOUT(TSI_S_SYN_RECEIVED, TSI_S_SYN_RECEIVED)
  TESK_LAYOUT(TSI_S_ESTABLISHED, TSI_S_ESTABLISHED)
  TESK_LAYOUT(TSI_S__CLOSE_WAIT, TSI_S__CLOSE_WAIT)
  TESK_LAYOUT(TSI_S_FIN_WAIT_1, TSI_S_FIN_WAIT_1)
  TESK_LAYOUT(TSI_S_CLOSING, TSI_S_CLOSING)
  TESK_LAYOUT(TSI_S_LAST_ACK, TSI_S_LAST_ACK)
  TESK_LAYOUT(TSI_S_FIN_WAIT_2, TSI_S_FIN_WAIT_2)
  TESK_LAYOUT(TSI_S_TIME_WAIT, TSI_S_TIME_WAIT)
  TESK_LAYOUT(RUSAGE_INFO_V0, RUSAGE_INFO_V0)
  TESK_LAYOUT(rusage_info_v0, sizeof(struct rusage_info_v0))
  TESK_FIELD(struct rusage_info_v0, ri_phys_footprint)
  TESK_LAYOUT(audit_token_t, sizeof(audit_token_t))
  TESK_FIELD(audit_token_t, val)
  TESK_LAYOUT(TASK_AUDIT_TOKEN, TASK_AUDIT_TOKEN)
  TESK_LAYOUT(TASK_AUDIT_TOKEN_COUNT, TASK_AUDIT_TOKEN_COUNT)
  TESK_LAYOUT(KERN_SUCCESS, KERN_SUCCESS)
  TESK_LAYOUT(KERN_FAILURE, KERN_FAILURE)
  TESK_LAYOUT(KERN_INVALID_ARGUMENT, KERN_INVALID_ARGUMENT)
  TESK_LAYOUT(natural_t, sizeof(natural_t))
  TESK_LAYOUT(mach_port_name_t, sizeof(mach_port_name_t))
};
