// The process table of the kernel as the macOS programs ask for it: sysctl with
// the KERN_PROC, KERN_ARGMAX and KERN_PROCARGS2 names and the kinfo_proc record.
// On Linux these are served from /proc by compat_process (the live system) or by
// compat_process_testing (the same, plus a table and failures chosen by a test).
//
// The records are sized as a macOS x86-64 program sees them (one kinfo_proc is
// 648 bytes here as there) and name the fields the programs read as macOS names
// them; the space between those fields is reserved and always zero.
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

// The process part of a record.
struct extern_proc {
  struct timeval p_starttime;  // wall-clock time at which the process started
  void *p_vmspace;
  void *p_sigacts;
  int p_flag;                  // P_TRACED and other flags
  char p_stat;                 // SIDL .. SZOMB
  char p_reserved_state[3];
  pid_t p_pid;
  pid_t p_oppid;               // the parent before tracing, for a traced process
  int p_dupfd;
  char p_reserved[191];
  char p_comm[MAXCOMLEN + 1];  // the command name, NUL-terminated
  char p_reserved_tail[36];
};

// Real and saved ids of a process.
struct compat_pcred {
  char pc_reserved[80];
  uid_t p_ruid;
  uid_t p_svuid;
  gid_t p_rgid;
  gid_t p_svgid;
  int p_refcnt;
};

// Effective ids of a process.
struct compat_ucred {
  int32_t cr_ref;
  uid_t cr_uid;  // effective user id
  short cr_ngroups;
  gid_t cr_groups[16];
};

// The accounting part of a record.
struct eproc {
  void *e_paddr;
  void *e_sess;
  struct compat_pcred e_pcred;
  struct compat_ucred e_ucred;
  char e_vm[72];
  pid_t e_ppid;  // the parent; for a traced process, its tracer
  pid_t e_pgid;  // the process group
  short e_jobc;
  int e_tdev;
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
static_assert(sizeof(struct eproc) == 352, "eproc is 352 bytes");
static_assert(sizeof(struct kinfo_proc) == 648, "kinfo_proc is 648 bytes");

// Reads (and never writes: newp must be NULL) one kernel value.
//   {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}: one kinfo_proc, or a length of 0
//     when no such process exists.
//   {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0}: every process; with oldp NULL the
//     size needed now; ENOMEM when the buffer is too small.
//   {CTL_KERN, KERN_ARGMAX}: the largest argument and environment area, as int.
//   {CTL_KERN, KERN_PROCARGS2, pid}: argc (int), the executable path, NUL
//     padding, the argument strings and the environment strings; EINVAL for a
//     process that is gone, a zombie or one the caller may not read.
// Returns 0, or -1 with errno set.
extern "C" int sysctl(int *name, unsigned namelen, void *oldp, size_t *oldlenp, void *newp,
                      size_t newlen);
