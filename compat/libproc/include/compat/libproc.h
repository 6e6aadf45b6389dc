// Process information calls in the shape that the macOS inspection tools call
// them: listing processes, listing a process's descriptors, reading one socket
// descriptor's record and reading a process's resource usage. Only the records,
// fields and constants that the tools read are declared; the records keep the
// sizes that callers hand to the calls (8 bytes per descriptor entry, 792 bytes
// per socket record).
//
// Results follow the calls they stand in for: the listing calls give byte
// counts (proc_listallpids a count of process ids), 0 or less on failure with
// errno set; proc_pid_rusage gives 0 on success and -1 with errno on failure.
// A call about a process that the caller may not inspect fails with EPERM.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

// proc_listpids: which processes to list.
#define PROC_ALL_PIDS 1
#define PROC_UID_ONLY 4

// proc_pidinfo flavours and the size of one entry they fill.
#define PROC_PIDLISTFDS 1
#define PROC_PIDLISTFD_SIZE 8

// proc_pidfdinfo flavours and the size of the record they fill.
#define PROC_PIDFDSOCKETINFO 3
#define PROC_PIDFDSOCKETINFO_SIZE 792

// Kinds of descriptor in proc_fdinfo.proc_fdtype.
#define PROX_FDTYPE_VNODE 1
#define PROX_FDTYPE_SOCKET 2
#define PROX_FDTYPE_PIPE 6

// Kinds of socket record in socket_info.soi_kind.
#define SOCKINFO_GENERIC 0
#define SOCKINFO_TCP 2

// IP version flags of in_sockinfo.insi_vflag.
#define INI_IPV4 0x1
#define INI_IPV6 0x2

// proc_pid_rusage flavours.
#define RUSAGE_INFO_V0 0

struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

// An IPv4 address stored in the last four bytes of an IPv6-sized slot.
struct in4in6_addr {
  uint32_t i46a_pad32[3];
  struct in_addr i46a_addr4;
};

// One end of an internet socket. Ports are in network byte order in the low
// 16 bits of their field; which member of an address union holds the address
// is told by insi_vflag.
struct in_sockinfo {
  int insi_fport;
  int insi_lport;
  uint8_t insi_vflag;
  uint8_t insi_reserved[7];
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_faddr;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_laddr;
};

struct tcp_sockinfo {
  struct in_sockinfo tcpsi_ini;
};

struct socket_info {
  int soi_kind;
  union {
    struct tcp_sockinfo pri_tcp;
    char pri_reserved[640];
  } soi_proto;
};

struct socket_fdinfo {
  struct socket_info psi;
  char reserved[PROC_PIDFDSOCKETINFO_SIZE - sizeof(struct socket_info)];
};

// Resource usage, of which the tools read the physical memory footprint.
struct rusage_info_v0 {
  uint64_t ri_phys_footprint;
};
typedef void *rusage_info_t;

#ifdef __cplusplus
static_assert(sizeof(struct proc_fdinfo) == PROC_PIDLISTFD_SIZE, "descriptor entry size");
static_assert(sizeof(struct socket_fdinfo) == PROC_PIDFDSOCKETINFO_SIZE, "socket record size");
extern "C" {
#endif

int proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize);
int proc_listallpids(void *buffer, int buffersize);
int proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize);
int proc_pid_rusage(int pid, int flavor, rusage_info_t *buffer);

#ifdef __cplusplus
}
#endif
