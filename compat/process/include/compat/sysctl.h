// The process table of the kernel as the macOS programs ask for it: sysctl with
// the KERN_PROC, KERN_ARGMAX and KERN_PROCARGS2 names and the kinfo_proc record.
// On Linux these are served from /proc by compat_process (the live system) or by
// compat_process_testing (the same, plus a table and failures chosen by a test).
//
// The records are laid out as a macOS x86-64 program sees them (one kinfo_proc
// is 648 bytes here as there, every field read at Apple's offset) and name the
// fields the programs read as macOS names them; the rest is always zero.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

// Top-level and kernel names.
#define CTL_KERN 1
#define KERN_ARGMAX 8
#define KERN_PROC 14
#define KERN_PROCARGS2 49

// Selectors of KERN_PROC.
#define KERN_PROC_ALL 0
#define KERN_PROC_PID 1

// p_stat values.
#define SIDL 1
#define SRUN 2
#define SSLEEP 3
#define SSTOP 4
#define SZOMB 5

// p_flag bits.
#define P_TRACED 0x00000800
#define P_WEXIT 0x00002000  // the process is exiting

#define MAXCOMLEN 16

// The records as a macOS x86-64 program lays them out (LP64: pointers and longs
// of 8 bytes, aligned to 8). The fields that the programs or compat read carry
// Apple's names; what lies between them is kept as reserved space of the same
// size, so that every named field sits at Apple's offset. The offsets are
// checked below, field by field.

// A time as macOS's struct timeval holds it: seconds in 8 bytes, then
// microseconds in 4 (Linux's tv_usec is 8 bytes), padded to 16.
struct darwin_timeval {
  int64_t tv_sec;
  int32_t tv_usec;
};

// The process part of a record. On macOS p_starttime shares its place with two
// list pointers of the kernel; user space only sees the time.
struct extern_proc {
  struct darwin_timeval p_starttime;  // wall-clock time at which the process started
  void *p_vmspace;
  void *p_sigacts;
  int p_flag;                  // P_TRACED and other flags
  char p_stat;                 // SIDL .. SZOMB
  pid_t p_pid;
  pid_t p_oppid;               // the parent before tracing, for a traced process
  int p_dupfd;
  char p_reserved[191];        // user_stack .. p_nice
  char p_comm[MAXCOMLEN + 1];  // the command name, NUL-terminated
  void *p_pgrp;
  void *p_addr;
  unsigned short p_xstat;
  unsigned short p_acflag;
  void *p_ru;
};

// Real and saved ids of a process. The kernel's lock comes first, then the
// pointer to the credential that eproc's e_ucred copies.
struct _pcred {
  char pc_lock[72];
  void *pc_ucred;
  uid_t p_ruid;
  uid_t p_svuid;
  gid_t p_rgid;
  gid_t p_svgid;
  int p_refcnt;
};

// Effective ids of a process.
struct _ucred {
  int32_t cr_ref;
  uid_t cr_uid;  // effective user id
  short cr_ngroups;
  gid_t cr_groups[16];
};

// The address-space summary of eproc; nothing of it is served (all zero).
struct vmspace {
  int32_t vm_refcnt;
  void *vm_shm;
  int32_t vm_rssize;
  int32_t vm_swrss;
  int32_t vm_tsize;
  int32_t vm_dsize;
  int32_t vm_ssize;
  void *vm_taddr;
  void *vm_daddr;
  void *vm_maxsaddr;
};

// The accounting part of a record.
struct eproc {
  void *e_paddr;
  void *e_sess;
  struct _pcred e_pcred;
  struct _ucred e_ucred;
  struct vmspace e_vm;
  pid_t e_ppid;  // the parent; for a traced process, its tracer
  pid_t e_pgid;  // the process group
  short e_jobc;
  int32_t e_tdev;
  pid_t e_tpgid;
  void *e_tsess;
  char e_wmesg[8];
  int32_t e_xsize;
  short e_xrssize;
  short e_xccount;
  short e_xswrss;
  int32_t e_flag;
  char e_login[12];
  int32_t e_spare[4];
};

struct kinfo_proc {
  struct extern_proc kp_proc;
  struct eproc kp_eproc;
};

static_assert(sizeof(struct extern_proc) == 296, "extern_proc is 296 bytes");
static_assert(sizeof(struct _pcred) == 104, "_pcred is 104 bytes");
static_assert(sizeof(struct _ucred) == 76, "_ucred is 76 bytes");
static_assert(sizeof(struct vmspace) == 64, "vmspace is 64 bytes");
static_assert(sizeof(struct eproc) == 352, "eproc is 352 bytes");
static_assert(sizeof(struct kinfo_proc) == 648, "kinfo_proc is 648 bytes");

// Every field that a program or compat reads, at its offset in a kinfo_proc.
static_assert(offsetof(struct kinfo_proc, kp_proc.p_starttime.tv_sec) == 0, "p_starttime");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_starttime.tv_usec) == 8, "tv_usec");
static_assert(sizeof(((struct kinfo_proc *)0)->kp_proc.p_starttime.tv_usec) == 4, "tv_usec is 4 bytes");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_flag) == 32, "p_flag");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_stat) == 36, "p_stat");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_pid) == 40, "p_pid");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_oppid) == 44, "p_oppid");
static_assert(offsetof(struct kinfo_proc, kp_proc.p_comm) == 243, "p_comm");
static_assert(offsetof(struct kinfo_proc, kp_eproc) == 296, "kp_eproc");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pcred.pc_ucred) == 384, "pc_ucred");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pcred.p_ruid) == 392, "p_ruid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pcred.p_svuid) == 396, "p_svuid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pcred.p_rgid) == 400, "p_rgid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pcred.p_svgid) == 404, "p_svgid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_ucred.cr_uid) == 420, "cr_uid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_ucred.cr_ngroups) == 424, "cr_ngroups");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_ucred.cr_groups) == 428, "cr_groups");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_ppid) == 560, "e_ppid");
static_assert(offsetof(struct kinfo_proc, kp_eproc.e_pgid) == 564, "e_pgid");

// Reads (and never writes: newp must be NULL) one kernel value.
//   {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}: one kinfo_proc, or a length of 0
//     when no such process exists.
//   {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0}: every process; with oldp NULL the
//     size needed now; ENOMEM when the buffer is too small.
//   {CTL_KERN, KERN_ARGMAX}: the largest argument and environment area, as int.
//   {CTL_KERN, KERN_PROCARGS2, pid}: argc (int), the executable path, NUL
//     padding, the argument strings and the environment strings; EINVAL for a
//     process that is gone, a zombie or another user's (unless the caller is
//     root), and for a buffer without room beyond argc or larger than
//     KERN_ARGMAX plus argc. A process whose environment the system hides
//     answers without the environment. A buffer smaller than the answer gets
//     argc and the end of the area, with success.
// Returns 0, or -1 with errno set.
extern "C" int sysctl(int *name, unsigned namelen, void *oldp, size_t *oldlenp, void *newp,
                      size_t newlen);
