// The process table from the live Linux system. Each process is read through a
// descriptor of its /proc/<pid> directory, so that all files of one record come
// from one incarnation: once the process is gone (and even when its pid is used
// again) reads through the old directory fail with ESRCH instead of describing
// the newer process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fd_owner.h"
#include "linux_task_flags.h"
#include "proc_text.h"
#include "retry_eintr.h"
#include "table_source.h"

namespace compat::process {
namespace {

// Owns one directory stream.
class directory {
 public:
  explicit directory(DIR *dir) : dir_(dir) {}
  ~directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  directory(const directory &) = delete;
  directory &operator=(const directory &) = delete;
  DIR *get() const { return dir_; }

 private:
  DIR *dir_;
};

// Opens a file of a process directory for reading; -1 with errno.
int open_in(int dir_fd, const char *name) {
  return TESK_RETRY_EINTR(openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
}

// Appends the rest of an open file to *text; 0, or -1 with errno.
int append_to_end(int fd, std::string *text) {
  char chunk[4096];
  for (;;) {
    ssize_t got = TESK_RETRY_EINTR(read(fd, chunk, sizeof chunk));
    if (got < 0) return -1;
    if (got == 0) return 0;
    text->append(chunk, static_cast<size_t>(got));
  }
}

// Reads a whole file of a process directory; 0, or -1 with errno.
int read_file(int dir_fd, const char *name, std::string *text) {
  int fd = open_in(dir_fd, name);
  if (fd < 0) return -1;
  compat::Fd file(fd);
  text->clear();
  return append_to_end(file.get(), text);
}

// Reads a file of one short record (stat, status): /proc hands such a record
// over whole, so a read that leaves room in the buffer has reached its end.
// Longer texts are read on to their end. 0, or -1 with errno.
int read_record_file(int dir_fd, const char *name, std::string *text) {
  int fd = open_in(dir_fd, name);
  if (fd < 0) return -1;
  compat::Fd file(fd);
  char chunk[4096];
  ssize_t got = TESK_RETRY_EINTR(read(file.get(), chunk, sizeof chunk));
  if (got < 0) return -1;
  text->assign(chunk, static_cast<size_t>(got));
  if (static_cast<size_t>(got) < sizeof chunk) return 0;
  return append_to_end(file.get(), text);
}

// Opens /proc/<pid> as the place that the process's files are opened from
// (O_PATH: nothing is read through the folder itself), relative to an open
// /proc, or AT_FDCWD for the absolute path; -1 with errno.
int open_process_at(int proc_fd, pid_t pid) {
  char path[32];
  snprintf(path, sizeof path, proc_fd == AT_FDCWD ? "/proc/%d" : "%d", static_cast<int>(pid));
  return TESK_RETRY_EINTR(openat(proc_fd, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int open_process(pid_t pid) { return open_process_at(AT_FDCWD, pid); }

// One record through a descriptor of /proc/<pid> opened from `proc_fd`: 1, 0
// when the process is gone, -1 with errno. Pid 0 is the kernel task. A kernel
// thread of Linux answers as a process of its own unless `kernel_threads` is
// false: the listing leaves them out, as they are threads of the kernel task
// on macOS (the per-pid queries still answer their pids, which no listing
// gives).
int record_from(int proc_fd, pid_t pid, kinfo_proc *record, bool kernel_threads = true);

// The boot time, read once: every start time of this process is computed from the
// same value, so two readings of one process always agree.
int boot_seconds(int64_t *seconds) {
  static int64_t cached = -1;
  if (cached < 0) {
    int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    compat::Fd proc(fd);
    std::string text;
    if (read_file(proc.get(), "stat", &text) != 0) return -1;
    int64_t value = 0;
    if (!parse_boot_time(text, &value)) {
      errno = EIO;
      return -1;
    }
    cached = value;
  }
  *seconds = cached;
  return 0;
}

bool process_gone(int error) { return error == ENOENT || error == ESRCH; }

char bsd_state(char linux_state) {
  switch (linux_state) {
    case 'Z':
    case 'X':
      return SZOMB;
    case 'R':
      return SRUN;
    case 'T':
    case 't':
      return SSTOP;
    default:
      return SSLEEP;
  }
}

// The flags word of /proc/<pid>/stat (the sixth field after the command name);
// false when the text does not have it.
bool stat_flags(const std::string &text, uint64_t *flags) {
  size_t at = text.rfind(')');
  if (at == std::string::npos) return false;
  for (int field = 0; field < 7; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return false;
  }
  size_t end = text.find(' ', at + 1);
  if (end == std::string::npos) return false;
  return parse_unsigned(std::string_view(text).substr(at + 1, end - at - 1), flags);
}

void fill_record(const stat_fields &stat, const status_fields &status, int64_t start_us,
                 kinfo_proc *record) {
  memset(record, 0, sizeof *record);
  extern_proc &proc = record->kp_proc;
  eproc &e = record->kp_eproc;
  proc.p_starttime.tv_sec = start_us / 1000000;
  proc.p_starttime.tv_usec = start_us % 1000000;
  proc.p_stat = bsd_state(stat.state);
  proc.p_pid = stat.pid;
  memcpy(proc.p_comm, stat.comm, sizeof stat.comm);
  if (status.tracer_pid != 0) {
    // macOS shows the tracer as the parent and keeps the real one in p_oppid.
    proc.p_flag |= P_TRACED;
    proc.p_oppid = stat.ppid;
    e.e_ppid = status.tracer_pid;
  } else {
    e.e_ppid = stat.ppid;
  }
  e.e_pgid = stat.pgrp;
  e.e_pcred.p_ruid = status.uid_real;
  e.e_pcred.p_svuid = status.uid_saved;
  e.e_pcred.p_rgid = status.gid_real;
  e.e_pcred.p_svgid = status.gid_saved;
  e.e_ucred.cr_uid = status.uid_effective;
  e.e_ucred.cr_ngroups = 1;
  e.e_ucred.cr_groups[0] = status.gid_effective;
}

// A /proc entry name that is a pid.
bool pid_name(const char *name, pid_t *pid) {
  uint64_t value = 0;
  if (!parse_unsigned(name, &value) || value == 0 || value > INT_MAX) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

// The first thread of a process, other than its main one, that has not ended:
// its tid and its stat text. false when every other thread has ended (or the
// task folder cannot be read, as for a process being reaped).
bool live_other_thread(int dir_fd, pid_t pid, pid_t *tid, std::string *stat_text) {
  int fd = TESK_RETRY_EINTR(openat(dir_fd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return false;
  directory tasks(fdopendir(fd));
  if (tasks.get() == nullptr) {
    close(fd);
    return false;
  }
  while (dirent *entry = readdir(tasks.get())) {
    pid_t thread = 0;
    if (!pid_name(entry->d_name, &thread) || thread == pid) continue;
    char name[48];
    snprintf(name, sizeof name, "task/%d/stat", static_cast<int>(thread));
    stat_fields fields{};
    if (read_record_file(dir_fd, name, stat_text) != 0 || !parse_stat(*stat_text, &fields)) {
      continue;
    }
    if (fields.state != 'Z' && fields.state != 'X') {
      *tid = thread;
      return true;
    }
  }
  return false;
}

// One record through an open process directory: 1, 0 when the process is gone
// or is a thread rather than a process, -1 with errno. A process whose main
// thread has ended while another thread runs shows Z on Linux; macOS shows it
// live until its last thread ends, so its state and flags come from a live
// thread, whose tid goes to *live_tid (the pid itself otherwise).
int record_at(int dir_fd, pid_t pid, kinfo_proc *record, pid_t *live_tid = nullptr,
              bool kernel_threads = true) {
  std::string stat_text, status_text;
  if (read_record_file(dir_fd, "stat", &stat_text) != 0) return process_gone(errno) ? 0 : -1;
  uint64_t flags = 0;
  // A process reaped while it is read can leave its files empty.
  if (stat_text.empty()) return 0;
  if (!stat_flags(stat_text, &flags)) {
    errno = EIO;
    return -1;
  }
  if (!kernel_threads && (flags & compat::linuxKernelThreadFlag) != 0) return 0;
  if (read_record_file(dir_fd, "status", &status_text) != 0) return process_gone(errno) ? 0 : -1;
  if (status_text.empty()) return 0;
  stat_fields stat{};
  status_fields status{};
  if (!parse_stat(stat_text, &stat) || !parse_status(status_text, &status)) {
    errno = EIO;
    return -1;
  }
  if (stat.pid != pid || status.tgid != pid) return 0;
  if (live_tid != nullptr) *live_tid = pid;
  std::string thread_stat;
  pid_t thread = 0;
  if (stat.state == 'Z' && live_other_thread(dir_fd, pid, &thread, &thread_stat)) {
    stat_fields thread_fields{};
    if (parse_stat(thread_stat, &thread_fields)) {
      // The state and the flags are the live thread's.
      if (!stat_flags(thread_stat, &flags)) {
        errno = EIO;
        return -1;
      }
      stat.state = thread_fields.state;
      if (live_tid != nullptr) *live_tid = thread;
    }
  }
  int64_t boot = 0;
  if (boot_seconds(&boot) != 0) return -1;
  fill_record(stat, status, start_time_us(boot, stat.start_ticks, sysconf(_SC_CLK_TCK)), record);
  // macOS marks a process that has begun to exit, as Linux does.
  if ((flags & compat::linuxExitingFlag) != 0 && record->kp_proc.p_stat != SZOMB) {
    record->kp_proc.p_flag |= P_WEXIT;
  }
  return 1;
}

// A file of a process whose contents the caller may not read fails as macOS
// fails it: EINVAL, like a process that is gone.
int procargs_failure() {
  errno = EINVAL;
  return -1;
}

// macOS gives the arguments of a process to a caller of the same effective
// user and to root; any other caller gets EINVAL.
bool may_read_arguments(const kinfo_proc &record) {
  uid_t caller = geteuid();
  return caller == 0 || record.kp_eproc.e_ucred.cr_uid == caller;
}

// Linux refuses another process's environ (and its exe link) to a caller that
// may not trace it, as for a process that made itself non-dumpable or changed
// its ids. macOS hides the environment of such a restricted process and still
// gives its arguments.
bool access_refused(int error) { return error == EACCES || error == EPERM; }

// The environment of a process; empty when the system hides it.
int read_environment(int dir_fd, std::string *text) {
  if (read_file(dir_fd, "environ", text) == 0) return 0;
  if (!access_refused(errno)) return -1;
  text->clear();
  return 0;
}

// The executable's path. When the system hides it along with the environment,
// the first argument stands in for it (Linux shows no other path then).
int read_exec_path(int dir_fd, std::string_view cmdline, std::string *path) {
  char link[PATH_MAX];
  ssize_t length = readlinkat(dir_fd, "exe", link, sizeof link - 1);
  if (length >= 0) {
    path->assign(link, static_cast<size_t>(length));
    return 0;
  }
  if (!access_refused(errno)) return -1;
  path->assign(cmdline.substr(0, cmdline.find('\0')));
  return 0;
}

// The pids that /proc lists at this moment.
int list_processes(std::vector<pid_t> *pids) {
  directory proc(opendir("/proc"));
  if (proc.get() == nullptr) return -1;
  for (;;) {
    errno = 0;
    dirent *entry = readdir(proc.get());
    if (entry == nullptr) {
      if (errno != 0) return -1;
      break;
    }
    pid_t pid = 0;
    if (pid_name(entry->d_name, &pid)) pids->push_back(pid);
  }
  return 0;
}

// Appends the records of the listed processes that are still there when read,
// each opened from the one open /proc.
int read_listed(const std::vector<pid_t> &pids, std::vector<kinfo_proc> *records) {
  int fd = TESK_RETRY_EINTR(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return -1;
  compat::Fd proc(fd);
  for (pid_t pid : pids) {
    kinfo_proc record;
    int found = record_from(proc.get(), pid, &record, /*kernel_threads=*/false);
    if (found < 0) return -1;
    if (found > 0) records->push_back(record);
  }
  return 0;
}

// The kernel task's record, as macOS serves pid 0: root's, its own parent and
// group, started at boot, running.
int kernel_task_record(kinfo_proc *record) {
  int64_t boot = 0;
  if (boot_seconds(&boot) != 0) return -1;
  stat_fields stat{};
  memcpy(stat.comm, "kernel_task", sizeof "kernel_task");
  stat.state = 'R';
  status_fields status{};
  fill_record(stat, status, boot * 1000000, record);
  return 1;
}

bool newer_live_first(const kinfo_proc &a, const kinfo_proc &b) {
  bool a_zombie = a.kp_proc.p_stat == SZOMB, b_zombie = b.kp_proc.p_stat == SZOMB;
  if (a_zombie != b_zombie) return b_zombie;
  const darwin_timeval &x = a.kp_proc.p_starttime, &y = b.kp_proc.p_starttime;
  if (x.tv_sec != y.tv_sec) return x.tv_sec > y.tv_sec;
  return x.tv_usec > y.tv_usec;
}

int record_from(int proc_fd, pid_t pid, kinfo_proc *record, bool kernel_threads) {
  if (pid == 0) return kernel_task_record(record);
  if (pid < 0) return 0;
  int fd = open_process_at(proc_fd, pid);
  if (fd < 0) return process_gone(errno) ? 0 : -1;
  compat::Fd dir(fd);
  return record_at(dir.get(), pid, record, nullptr, kernel_threads);
}

}  // namespace

int live_record(pid_t pid, kinfo_proc *record) { return record_from(AT_FDCWD, pid, record); }

// The table as macOS's kernel serves it: the pids are collected once (a listing
// of /proc), then each is read in turn, newest first; a process gone before its
// read is missing without a trace, and one started after the listing is not in
// the table. macOS collects under a lock and puts a process at the head of its
// list at fork and at exec; Linux keeps no such list, so the newest come first
// by pid (the order pids are handed out in, until they wrap) and the records
// are then ordered by start time, newest first, with the zombies after the
// live ones, as the kernel's two lists give them.
int live_all(std::vector<kinfo_proc> *records) {
  records->clear();
  std::vector<pid_t> collected;
  if (list_processes(&collected) != 0) return -1;
  std::sort(collected.begin(), collected.end(), [](pid_t a, pid_t b) { return a > b; });
  if (read_listed(collected, records) != 0) return -1;
  // The kernel task, started at boot, goes last of the live processes.
  kinfo_proc kernel_task;
  if (kernel_task_record(&kernel_task) != 1) return -1;
  records->push_back(kernel_task);
  std::stable_sort(records->begin(), records->end(), newer_live_first);
  return 0;
}

// The size question answers the processes of a listing with room to spare,
// as macOS adds slop to its answer: the fetch lists the table again later.
int live_count(size_t *count) {
  std::vector<pid_t> listed;
  if (list_processes(&listed) != 0) return -1;
  *count = listed.size() + listed.size() / 2 + 64;
  return 0;
}

int live_procargs(pid_t pid, std::string *data) {
  if (pid <= 0) return procargs_failure();
  int fd = open_process(pid);
  if (fd < 0) return procargs_failure();
  compat::Fd dir(fd);
  kinfo_proc record;
  pid_t live_tid = pid;
  if (record_at(dir.get(), pid, &record, &live_tid) != 1 || record.kp_proc.p_stat == SZOMB ||
      !may_read_arguments(record))
    return procargs_failure();
  // The memory of a process whose main thread has ended is read through a
  // thread that still runs.
  int memory_fd = dir.get();
  compat::Fd thread_dir;
  if (live_tid != pid) {
    char name[32];
    snprintf(name, sizeof name, "task/%d", static_cast<int>(live_tid));
    thread_dir = compat::Fd(
        TESK_RETRY_EINTR(openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (thread_dir.get() < 0) return procargs_failure();
    memory_fd = thread_dir.get();
  }
  std::string cmdline, environ_text, path;
  if (read_file(memory_fd, "cmdline", &cmdline) != 0 ||
      read_environment(memory_fd, &environ_text) != 0)
    return procargs_failure();
  // A kernel thread has no memory of its own and so no arguments at all.
  if (cmdline.empty()) return procargs_failure();
  if (read_exec_path(memory_fd, cmdline, &path) != 0) return procargs_failure();
  *data = procargs_layout(path, cmdline, environ_text);
  return 0;
}

// macOS's ARG_MAX: exec refuses a larger area there. Linux's exec takes areas
// up to a quarter of the stack limit (about 6 MiB); their KERN_PROCARGS2
// answers are cut to the buffer as on macOS.
constexpr int macos_arg_max = 1 << 20;

int live_argmax(int *value) {
  *value = macos_arg_max;
  return 0;
}

// Every process of a Linux system has the system's page size.
size_t live_page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace compat::process
