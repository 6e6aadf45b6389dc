// Task name ports and audit tokens on Linux.
//
// A name port is an entry of a small table of this process: the pid, a pidfd
// that pins the process, and the token taken when the port was made. A token is
// (pid, start time in microseconds) with the user and group ids; the start time
// comes from compat's sysctl, the same value that the process table shows, so a
// token matches a row of the table.
//
// Signalling by token opens a pidfd for the pid first and reads the identity
// after that. A pidfd names the process that held the pid when it was opened:
// when the identity read then shows the token's process, the pidfd is either
// that process or an earlier one that has exited since (pidfd_send_signal
// answers ESRCH). A later process that reuses the pid can never be reached.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "compat/mach.h"
#include "compat/sysctl.h"
#include "hooks.h"

namespace {

constexpr mach_port_t self_port = 0x103;
constexpr mach_port_t first_name = 0x1000;
// macOS's NSIG: signals 1 to 31 exist there.
constexpr int macos_signal_count = 32;

struct name_port {
  int in_use;
  int pidfd;  // -1 when the port does not pin a real process
  audit_token_t token;
};

name_port *ports = nullptr;
size_t port_capacity = 0;

int pidfd_open_checked(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Whether the process of a pidfd has ended (a zombie or reaped). ppoll, not
// poll: test builds take the programs' poll over.
bool pidfd_ended(int pidfd) {
  pollfd ended = {pidfd, POLLIN, 0};
  const timespec no_wait = {0, 0};
  return ppoll(&ended, 1, &no_wait, nullptr) != 0;
}

// A close that fails with EINTR has still released the descriptor on Linux,
// so it is never repeated (posix/retry_eintr.h).
void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// The kinfo_proc of one pid: 1 filled, 0 no such process, -1 failure.
int read_record(pid_t pid, kinfo_proc *record) {
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  size_t length = sizeof *record;
  if (sysctl(name, 4, record, &length, nullptr, 0) != 0) return -1;
  if (length == 0) return 0;
  if (length != sizeof *record || record->kp_proc.p_pid != pid) return -1;
  return 1;
}

int64_t start_us_of(const kinfo_proc &record) {
  return static_cast<int64_t>(record.kp_proc.p_starttime.tv_sec) * 1000000 +
         record.kp_proc.p_starttime.tv_usec;
}

audit_token_t token_of(const kinfo_proc &record) {
  audit_token_t token = {};
  const auto start = static_cast<uint64_t>(start_us_of(record));
  // Apple's order: audit user, effective user and group, real user and group,
  // pid. Linux keeps no audit user apart from the login session's, so the
  // effective user stands in for it.
  token.val[0] = record.kp_eproc.e_ucred.cr_uid;
  token.val[1] = record.kp_eproc.e_ucred.cr_uid;
  token.val[2] = record.kp_eproc.e_ucred.cr_groups[0];
  token.val[3] = record.kp_eproc.e_pcred.p_ruid;
  token.val[4] = record.kp_eproc.e_pcred.p_rgid;
  token.val[5] = static_cast<unsigned int>(record.kp_proc.p_pid);
  token.val[6] = static_cast<unsigned int>(start & 0xffffffffu);
  token.val[7] = static_cast<unsigned int>(start >> 32);
  return token;
}

// xnu's rule for handing out a task name port: never for a zombie (a process
// that has begun to exit still gets one; its task_info then fails); always for
// the caller itself and for a caller whose effective user id is root;
// otherwise only when the process's effective and real user ids equal the
// caller's.
bool may_name_task(const kinfo_proc &record) {
  if (record.kp_proc.p_stat == SZOMB) return false;
  if (record.kp_proc.p_pid == getpid() || geteuid() == 0) return true;
  return record.kp_eproc.e_ucred.cr_uid == geteuid() && record.kp_eproc.e_pcred.p_ruid == getuid();
}

pid_t token_pid(const audit_token_t &token) { return static_cast<pid_t>(token.val[5]); }

int64_t token_start_us(const audit_token_t &token) {
  return static_cast<int64_t>((static_cast<uint64_t>(token.val[7]) << 32) | token.val[6]);
}

// A free slot of the port table, grown when full; nullptr when memory ran out.
name_port *free_port(mach_port_name_t *name) {
  for (size_t i = 0; i < port_capacity; ++i) {
    if (!ports[i].in_use) {
      *name = first_name + static_cast<mach_port_name_t>(i);
      return &ports[i];
    }
  }
  size_t grown = port_capacity == 0 ? 16 : port_capacity * 2;
  auto *larger = static_cast<name_port *>(realloc(ports, grown * sizeof *ports));
  if (larger == nullptr) return nullptr;
  for (size_t i = port_capacity; i < grown; ++i) larger[i] = name_port{0, -1, {}};
  ports = larger;
  *name = first_name + static_cast<mach_port_name_t>(port_capacity);
  name_port *slot = &ports[port_capacity];
  port_capacity = grown;
  return slot;
}

name_port *port_named(mach_port_name_t name) {
  if (name < first_name) return nullptr;
  size_t index = name - first_name;
  if (index >= port_capacity || !ports[index].in_use) return nullptr;
  return &ports[index];
}

// Pins the process now holding `pid` and reads its record. The record belongs to
// the pinned process when that process is still alive after the read (a pid is
// not given to another process while its holder exists).
int pin_and_read(pid_t pid, int *pidfd, kinfo_proc *record) {
  *pidfd = -1;
  if (!compat::mach::real_processes()) return read_record(pid, record) == 1 ? 0 : -1;
  int fd = pidfd_open_checked(pid);
  if (fd < 0) return -1;
  if (read_record(pid, record) != 1 || pidfd_signal(fd, 0) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  *pidfd = fd;
  return 0;
}

// Whether the task of a port has ended: its process has begun to exit, is a
// zombie or is gone, as xnu's task_info sees a task that is no longer active.
bool task_ended(const name_port &port) {
  if (port.pidfd >= 0) {
    if (pidfd_ended(port.pidfd)) return true;
  }
  kinfo_proc record;
  pid_t pid = token_pid(port.token);
  if (read_record(pid, &record) != 1) return true;
  return start_us_of(record) != token_start_us(port.token) || record.kp_proc.p_stat == SZOMB ||
         (record.kp_proc.p_flag & P_WEXIT) != 0;
}

}  // namespace

int compat::mach::signal_by_token(audit_token_t *token, int signal) {
  if (token == nullptr || signal <= 0 || signal >= macos_signal_count) {
    errno = EINVAL;
    return EINVAL;
  }
  pid_t pid = token_pid(*token);
  if (pid <= 0) {
    errno = ESRCH;
    return ESRCH;
  }
  int pidfd = -1;
  kinfo_proc record;
  if (pin_and_read(pid, &pidfd, &record) != 0 || start_us_of(record) != token_start_us(*token) ||
      record.kp_proc.p_stat == SZOMB || !compat::mach::token_current(pid, token_start_us(*token))) {
    if (pidfd >= 0) close_keeping_errno(pidfd);
    errno = ESRCH;
    return ESRCH;
  }
  int result = 0;
  if (pidfd >= 0) {
    if (pidfd_signal(pidfd, signal) != 0) result = errno;
    close_keeping_errno(pidfd);
  }
  if (result == 0) compat::mach::signal_reached(pid, token_start_us(*token), signal);
  errno = result;
  return result;
}

extern "C" mach_port_t mach_task_self(void) { return self_port; }

// As on macOS, a refused request and a pid without process both answer
// KERN_FAILURE with MACH_PORT_NULL in *name.
extern "C" kern_return_t task_name_for_pid(mach_port_t target, int pid, mach_port_name_t *name) {
  compat::mach::token_requested();
  if (target != self_port || name == nullptr) return KERN_FAILURE;
  *name = MACH_PORT_NULL;
  if (pid <= 0 || !compat::mach::token_allowed(pid)) return KERN_FAILURE;
  int pidfd = -1;
  kinfo_proc record;
  if (pin_and_read(pid, &pidfd, &record) != 0) return KERN_FAILURE;
  if (!may_name_task(record)) {
    if (pidfd >= 0) close_keeping_errno(pidfd);
    return KERN_FAILURE;
  }
  mach_port_name_t slot_name = MACH_PORT_NULL;
  name_port *slot = free_port(&slot_name);
  if (slot == nullptr) {
    if (pidfd >= 0) close_keeping_errno(pidfd);
    return KERN_FAILURE;
  }
  *slot = name_port{1, pidfd, token_of(record)};
  *name = slot_name;
  compat::mach::port_count_changed(1);
  compat::mach::token_issued(pid, start_us_of(record));
  return KERN_SUCCESS;
}

extern "C" kern_return_t task_info(task_name_t task, task_flavor_t flavor, task_info_t info,
                                   mach_msg_type_number_t *count) {
  if (flavor != TASK_AUDIT_TOKEN || info == nullptr || count == nullptr ||
      *count < TASK_AUDIT_TOKEN_COUNT) {
    return KERN_INVALID_ARGUMENT;
  }
  audit_token_t token;
  if (task == self_port) {
    kinfo_proc record;
    if (read_record(getpid(), &record) != 1) return KERN_FAILURE;
    token = token_of(record);
  } else {
    name_port *port = port_named(task);
    if (port == nullptr || task_ended(*port)) return KERN_INVALID_ARGUMENT;
    token = port->token;
  }
  for (unsigned i = 0; i < TASK_AUDIT_TOKEN_COUNT; ++i) info[i] = static_cast<integer_t>(token.val[i]);
  *count = TASK_AUDIT_TOKEN_COUNT;
  return KERN_SUCCESS;
}

extern "C" kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
  if (task != self_port) return KERN_INVALID_ARGUMENT;
  if (name == self_port) return KERN_SUCCESS;
  name_port *port = port_named(name);
  if (port == nullptr) return KERN_INVALID_NAME;
  if (port->pidfd >= 0) close_keeping_errno(port->pidfd);
  *port = name_port{0, -1, {}};
  compat::mach::port_count_changed(-1);
  return KERN_SUCCESS;
}

#if defined(COMPAT_MACH_TESTING)
extern "C" {
int (*compat_testing_proc_signal_with_audittoken)(audit_token_t *, int) = compat::mach::signal_by_token;
}
#else
extern "C" int proc_signal_with_audittoken(audit_token_t *token, int signal) {
  return compat::mach::signal_by_token(token, signal);
}
#endif
