// Process information calls in the shape that the macOS inspection tools call
// them: listing processes, listing a process's descriptors, reading one socket
// descriptor's record and reading a process's resource usage.
//
// The records keep the sizes and field offsets of the system's own, so that a
// program reads the same bytes here as on a Mac: 8 bytes per descriptor entry;
// a socket record of 792 bytes that starts with the descriptor's file record
// (24 bytes), whose socket part has its kind at offset 256 and, for a TCP
// socket, the foreign and local ports at 264 and 268; a usage record of 96
// bytes with the physical footprint at offset 72. Every field is declared with
// the type and in the order the system's record has it, so the compiler lays
// them out the same way; the checks at the end of this file hold it to that.
// Members of unions that the programs never read are kept only as room.
//
// Results follow the calls they stand in for: the listing calls give byte
// counts (proc_listallpids a count of process ids), and 0, never less, on
// failure with errno set, as the system library's wrappers give; the other
// calls 0 or less on failure; proc_pid_rusage gives 0 on success and -1 with
// errno on failure. A buffer too short for the record asked for is ENOMEM.
// A call about a process that the caller may not inspect fails with EPERM.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// proc_listpids: which processes to list. PROC_UID_ONLY selects by effective
// user id, PROC_RUID_ONLY by real user id.
#define PROC_ALL_PIDS 1
#define PROC_UID_ONLY 4
#define PROC_RUID_ONLY 5

// proc_pidinfo flavours and the size of one entry they fill. The short BSD
// record is served to any caller (the system asks no same-user check for it);
// a zombie only with argument 1.
#define PROC_PIDLISTFDS 1
#define PROC_PIDLISTFD_SIZE 8
#define PROC_PIDT_SHORTBSDINFO 13
#define PROC_PIDT_SHORTBSDINFO_SIZE 64

// Process states of proc_bsdshortinfo.pbsi_status.
#define SIDL 1
#define SRUN 2
#define SSLEEP 3
#define SSTOP 4
#define SZOMB 5

// proc_pidfdinfo flavours and the size of the record they fill.
#define PROC_PIDFDSOCKETINFO 3
#define PROC_PIDFDSOCKETINFO_SIZE 792

// Kinds of descriptor in proc_fdinfo.proc_fdtype.
#define PROX_FDTYPE_VNODE 1
#define PROX_FDTYPE_SOCKET 2
#define PROX_FDTYPE_PIPE 6

// Kinds of socket record in socket_info.soi_kind.
#define SOCKINFO_GENERIC 0
#define SOCKINFO_IN 1
#define SOCKINFO_TCP 2

// IP version flags of in_sockinfo.insi_vflag.
#define INI_IPV4 0x1
#define INI_IPV6 0x2

// TCP states of tcp_sockinfo.tcpsi_state, as the system numbers them.
#define TSI_S_CLOSED 0
#define TSI_S_LISTEN 1
#define TSI_S_SYN_SENT 2
#define TSI_S_SYN_RECEIVED 3
#define TSI_S_ESTABLISHED 4
#define TSI_S__CLOSE_WAIT 5
#define TSI_S_FIN_WAIT_1 6
#define TSI_S_CLOSING 7
#define TSI_S_LAST_ACK 8
#define TSI_S_FIN_WAIT_2 9
#define TSI_S_TIME_WAIT 10

// TCP timers in tcp_sockinfo.tcpsi_timer.
#define TSI_T_NTIMERS 4

// proc_pid_rusage flavours.
#define RUSAGE_INFO_V0 0

struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

// A process's ids and state. pbsi_uid is the effective user id.
struct proc_bsdshortinfo {
  uint32_t pbsi_pid;
  uint32_t pbsi_ppid;
  uint32_t pbsi_pgid;
  uint32_t pbsi_status;
  char pbsi_comm[16];
  uint32_t pbsi_flags;
  uid_t pbsi_uid;
  gid_t pbsi_gid;
  uid_t pbsi_ruid;
  gid_t pbsi_rgid;
  uid_t pbsi_svuid;
  gid_t pbsi_svgid;
  uint32_t pbsi_rfu;
};

// What every descriptor record starts with: the open file's flags and offset.
struct proc_fileinfo {
  uint32_t fi_openflags;
  uint32_t fi_status;
  int64_t fi_offset;
  int32_t fi_type;
  uint32_t fi_guardflags;
};

// The stat figures of the socket's node.
struct vinfo_stat {
  uint32_t vst_dev;
  uint16_t vst_mode;
  uint16_t vst_nlink;
  uint64_t vst_ino;
  uint32_t vst_uid;
  uint32_t vst_gid;
  int64_t vst_atime;
  int64_t vst_atimensec;
  int64_t vst_mtime;
  int64_t vst_mtimensec;
  int64_t vst_ctime;
  int64_t vst_ctimensec;
  int64_t vst_birthtime;
  int64_t vst_birthtimensec;
  int64_t vst_size;
  int64_t vst_blocks;
  int32_t vst_blksize;
  uint32_t vst_flags;
  uint32_t vst_gen;
  uint32_t vst_rdev;
  int64_t vst_qspare[2];
};

// One direction's socket buffer.
struct sockbuf_info {
  uint32_t sbi_cc;
  uint32_t sbi_hiwat;
  uint32_t sbi_mbcnt;
  uint32_t sbi_mbmax;
  uint32_t sbi_lowat;
  short sbi_flags;
  short sbi_timeo;
};

// An IPv4 address stored in the last four bytes of an IPv6-sized slot.
struct in4in6_addr {
  uint32_t i46a_pad32[3];
  struct in_addr i46a_addr4;
};

// One internet socket's ends. Ports are in network byte order in the low 16
// bits of their field; which member of an address union holds the address is
// told by insi_vflag (INI_IPV4: i46a_addr4 of ina_46; otherwise ina_6).
struct in_sockinfo {
  int insi_fport;
  int insi_lport;
  uint64_t insi_gencnt;
  uint32_t insi_flags;
  uint32_t insi_flow;
  uint8_t insi_vflag;
  uint8_t insi_ip_ttl;
  uint32_t rfu_1;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_faddr;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_laddr;
  struct {
    unsigned char in4_tos;
  } insi_v4;
  struct {
    uint8_t in6_hlim;
    int in6_cksum;
    unsigned short in6_ifindex;
    short in6_hops;
  } insi_v6;
};

struct tcp_sockinfo {
  struct in_sockinfo tcpsi_ini;
  int tcpsi_state;
  int tcpsi_timer[TSI_T_NTIMERS];
  int tcpsi_mss;
  uint32_t tcpsi_flags;
  uint32_t rfu_1;
  uint64_t tcpsi_tp;
};

// The socket part of a socket descriptor's record. The protocol union is as
// large as its largest member on the system (a Unix-domain socket's record,
// which holds two socket addresses); only the internet members are declared.
struct socket_info {
  struct vinfo_stat soi_stat;
  uint64_t soi_so;
  uint64_t soi_pcb;
  int soi_type;
  int soi_protocol;
  int soi_family;
  short soi_options;
  short soi_linger;
  short soi_state;
  short soi_qlen;
  short soi_incqlen;
  short soi_qlimit;
  short soi_timeo;
  unsigned short soi_error;
  uint32_t soi_oobmark;
  struct sockbuf_info soi_rcv;
  struct sockbuf_info soi_snd;
  int soi_kind;
  uint32_t rfu_1;
  union {
    struct in_sockinfo pri_in;
    struct tcp_sockinfo pri_tcp;
    uint64_t pri_room[66];
  } soi_proto;
};

struct socket_fdinfo {
  struct proc_fileinfo pfi;
  struct socket_info psi;
};

// Resource usage of a process, first version. Times are in nanoseconds here
// as on an Intel Mac; sizes are in bytes.
struct rusage_info_v0 {
  uint8_t ri_uuid[16];
  uint64_t ri_user_time;
  uint64_t ri_system_time;
  uint64_t ri_pkg_idle_wkups;
  uint64_t ri_interrupt_wkups;
  uint64_t ri_pageins;
  uint64_t ri_wired_size;
  uint64_t ri_resident_size;
  uint64_t ri_phys_footprint;
  uint64_t ri_proc_start_abstime;
  uint64_t ri_proc_exit_abstime;
};
typedef void *rusage_info_t;

#ifdef __cplusplus
// The sizes and offsets of the system's records, for every field a program or
// compat itself reads or writes.
static_assert(sizeof(struct proc_fdinfo) == PROC_PIDLISTFD_SIZE, "descriptor entry size");
static_assert(offsetof(struct proc_fdinfo, proc_fd) == 0, "proc_fd");
static_assert(offsetof(struct proc_fdinfo, proc_fdtype) == 4, "proc_fdtype");
static_assert(sizeof(struct proc_bsdshortinfo) == PROC_PIDT_SHORTBSDINFO_SIZE, "short BSD record size");
static_assert(offsetof(struct proc_bsdshortinfo, pbsi_uid) == 36, "pbsi_uid");
static_assert(offsetof(struct proc_bsdshortinfo, pbsi_ruid) == 44, "pbsi_ruid");
static_assert(sizeof(struct proc_fileinfo) == 24, "file record size");
static_assert(sizeof(struct vinfo_stat) == 136, "stat record size");
static_assert(sizeof(struct sockbuf_info) == 24, "socket buffer record size");
static_assert(sizeof(struct in_sockinfo) == 80, "internet socket record size");
static_assert(sizeof(struct tcp_sockinfo) == 120, "TCP socket record size");
static_assert(sizeof(struct socket_fdinfo) == PROC_PIDFDSOCKETINFO_SIZE, "socket record size");
static_assert(offsetof(struct socket_fdinfo, psi) == 24, "psi");
static_assert(offsetof(struct socket_fdinfo, psi.soi_family) == 24 + 160, "soi_family");
static_assert(offsetof(struct socket_fdinfo, psi.soi_kind) == 256, "soi_kind");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto) == 264, "soi_proto");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_fport) == 264, "insi_fport");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_lport) == 268, "insi_lport");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag) == 288, "insi_vflag");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_faddr) == 296, "insi_faddr");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_ini.insi_laddr) == 312, "insi_laddr");
static_assert(offsetof(struct socket_fdinfo, psi.soi_proto.pri_tcp.tcpsi_state) == 344, "tcpsi_state");
static_assert(offsetof(struct in4in6_addr, i46a_addr4) == 12, "i46a_addr4");
static_assert(sizeof(struct rusage_info_v0) == 96, "usage record size");
static_assert(offsetof(struct rusage_info_v0, ri_resident_size) == 64, "ri_resident_size");
static_assert(offsetof(struct rusage_info_v0, ri_phys_footprint) == 72, "ri_phys_footprint");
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
