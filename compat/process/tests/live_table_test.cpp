// compat's process table against the live system: what sysctl serves for real
// processes compared with /proc and ps.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compat/sysctl.h"
#include "compat/sysctl_testing.h"
#include "retry_eintr.h"

namespace {

// A child that waits for SIGKILL; killed and reaped when the holder goes.
class child_process {
 public:
  explicit child_process(pid_t pid) : pid_(pid) {}
  ~child_process() { end(); }
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      TESK_RETRY_EINTR(waitpid(pid_, nullptr, 0));
      pid_ = 0;
    }
  }

 private:
  pid_t pid_;
};

pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

// A child that has ended but is not reaped: a zombie.
pid_t start_zombie() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Wait until it has ended without reaping it.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

int query_pid(pid_t pid, kinfo_proc *record, size_t *length) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  *length = sizeof *record;
  return sysctl(name, 4, record, length, nullptr, 0);
}

// Three numbers that ps prints for one pid ("" when ps fails).
std::string ps_fields(pid_t pid, const char *format) {
  std::string command = "ps -o " + std::string(format) + " -p " + std::to_string(pid);
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char chunk[256];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  pclose(pipe);
  return text;
}

std::string normalize_spaces(const std::string &text) {
  std::string out;
  bool space = true;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!space) out.push_back(' ');
      space = true;
    } else {
      out.push_back(c);
      space = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int64_t start_us_of(const kinfo_proc &record) {
  return static_cast<int64_t>(record.kp_proc.p_starttime.tv_sec) * 1000000 +
         record.kp_proc.p_starttime.tv_usec;
}

class LiveTable : public ::testing::Test {
 protected:
  void SetUp() override { compat::testing::reset(); }
};

TEST_F(LiveTable, RecordOfAChildAgreesWithPs) {
  child_process child(start_sleeper());
  ASSERT_GT(child.pid(), 0);
  setpgid(child.pid(), child.pid());
  kinfo_proc record;
  size_t length = 0;
  ASSERT_EQ(query_pid(child.pid(), &record, &length), 0);
  ASSERT_EQ(length, sizeof record);
  EXPECT_EQ(record.kp_proc.p_pid, child.pid());
  EXPECT_EQ(record.kp_eproc.e_ppid, getpid());
  EXPECT_EQ(record.kp_eproc.e_pgid, child.pid());
  EXPECT_EQ(record.kp_eproc.e_ucred.cr_uid, geteuid());
  EXPECT_EQ(record.kp_proc.p_flag & P_TRACED, 0);
  EXPECT_NE(record.kp_proc.p_stat, SZOMB);
  std::string expected = std::to_string(getpid()) + " " + std::to_string(child.pid()) + " " +
                         std::to_string(getsid(child.pid()));
  EXPECT_EQ(normalize_spaces(ps_fields(child.pid(), "ppid=,pgid=,sid=")), expected);
}

TEST_F(LiveTable, StartTimeIsTheWallClockAndStable) {
  timeval before{};
  gettimeofday(&before, nullptr);
  child_process child(start_sleeper());
  kinfo_proc first, second;
  size_t length = 0;
  ASSERT_EQ(query_pid(child.pid(), &first, &length), 0);
  ASSERT_EQ(query_pid(child.pid(), &second, &length), 0);
  EXPECT_EQ(start_us_of(first), start_us_of(second));
  EXPECT_GE(first.kp_proc.p_starttime.tv_usec, 0);
  EXPECT_LT(first.kp_proc.p_starttime.tv_usec, 1000000);
  // The boot time of /proc/stat is given in whole seconds: allow that much.
  int64_t started = start_us_of(first);
  int64_t now_us = static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_usec;
  EXPECT_LT(std::llabs(started - now_us), 2000000) << started << " vs " << now_us;
}

TEST_F(LiveTable, AZombieIsReportedAsSuch) {
  child_process zombie(start_zombie());
  kinfo_proc record;
  size_t length = 0;
  ASSERT_EQ(query_pid(zombie.pid(), &record, &length), 0);
  ASSERT_EQ(length, sizeof record);
  EXPECT_EQ(record.kp_proc.p_stat, SZOMB);
  EXPECT_EQ(normalize_spaces(ps_fields(zombie.pid(), "stat=")).substr(0, 1), "Z");
  std::vector<char> args(4096);
  size_t args_length = args.size();
  int name[] = {CTL_KERN, KERN_PROCARGS2, zombie.pid()};
  EXPECT_EQ(sysctl(name, 3, args.data(), &args_length, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(LiveTable, AFreePidHasLengthZero) {
  child_process child(start_sleeper());
  pid_t pid = child.pid();
  child.end();
  kinfo_proc record;
  size_t length = 0;
  ASSERT_EQ(query_pid(pid, &record, &length), 0);
  EXPECT_EQ(length, 0u);
}

// Linux gives every thread a /proc entry of its own; macOS has no pid for a
// thread, so a thread id answers as no process.
TEST_F(LiveTable, AThreadIdIsNoProcess) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  struct pipes {
    int ready, done;
  } ends{ready[1], done[0]};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void *arg) -> void * {
                  auto *p = static_cast<pipes *>(arg);
                  pid_t tid = gettid();
                  (void)!write(p->ready, &tid, sizeof tid);
                  char byte;
                  (void)!read(p->done, &byte, 1);
                  return nullptr;
                },
                &ends),
            0);
  pid_t tid = 0;
  ASSERT_EQ(read(ready[0], &tid, sizeof tid), static_cast<ssize_t>(sizeof tid));
  kinfo_proc record;
  size_t length = 0;
  int result = query_pid(tid, &record, &length);
  (void)!write(done[1], "x", 1);
  pthread_join(thread, nullptr);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  ASSERT_NE(tid, getpid());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(length, 0u);
}

TEST_F(LiveTable, ATracedProcessShowsItsTracerAndItsRealParent) {
  child_process target(start_sleeper());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t tracer_pid = fork();
  if (tracer_pid == 0) {
    char ok = ptrace(PTRACE_SEIZE, target.pid(), nullptr, nullptr) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  child_process tracer(tracer_pid);
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  kinfo_proc record;
  size_t length = 0;
  ASSERT_EQ(query_pid(target.pid(), &record, &length), 0);
  EXPECT_NE(record.kp_proc.p_flag & P_TRACED, 0);
  EXPECT_EQ(record.kp_eproc.e_ppid, tracer.pid());
  EXPECT_EQ(record.kp_proc.p_oppid, getpid());
}

TEST_F(LiveTable, AllProcessesIncludeOurOwnAndFollowTheSizeQuestion) {
  child_process child(start_sleeper());
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::vector<kinfo_proc> records;
  size_t length = 0;
  int result = -1;
  // Processes that other tests start between the two calls may need a retry.
  for (int attempt = 0; attempt < 10 && result != 0; ++attempt) {
    size_t needed = 0;
    ASSERT_EQ(sysctl(name, 4, nullptr, &needed, nullptr, 0), 0);
    ASSERT_GT(needed, 0u);
    EXPECT_EQ(needed % sizeof(kinfo_proc), 0u);
    records.assign(needed / sizeof(kinfo_proc) + 64, kinfo_proc{});
    length = records.size() * sizeof(kinfo_proc);
    result = sysctl(name, 4, records.data(), &length, nullptr, 0);
    if (result != 0) {
      ASSERT_EQ(errno, ENOMEM);
    }
  }
  ASSERT_EQ(result, 0);
  bool saw_self = false, saw_child = false;
  for (size_t i = 0; i < length / sizeof(kinfo_proc); ++i) {
    saw_self |= records[i].kp_proc.p_pid == getpid();
    saw_child |= records[i].kp_proc.p_pid == child.pid();
  }
  EXPECT_TRUE(saw_self);
  EXPECT_TRUE(saw_child);

  size_t small = sizeof(kinfo_proc) + 10;
  errno = 0;
  EXPECT_EQ(sysctl(name, 4, records.data(), &small, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(small, sizeof(kinfo_proc));
}

// The whole table, asked for with room to spare (processes that other tests
// start between the size question and the fetch may need another try).
std::vector<kinfo_proc> all_records() {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  for (int attempt = 0; attempt < 10; ++attempt) {
    size_t needed = 0;
    if (sysctl(name, 4, nullptr, &needed, nullptr, 0) != 0) break;
    std::vector<kinfo_proc> records(needed / sizeof(kinfo_proc) + 64);
    size_t length = records.size() * sizeof(kinfo_proc);
    if (sysctl(name, 4, records.data(), &length, nullptr, 0) == 0) {
      records.resize(length / sizeof(kinfo_proc));
      return records;
    }
  }
  ADD_FAILURE() << "no whole table";
  return {};
}

// The pids of Linux's kernel threads, read from /proc here on its own: the
// flags word is the sixth field after the command name's parenthesis.
std::vector<pid_t> kernel_thread_pids() {
  std::vector<pid_t> pids;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent *entry = readdir(proc)) {
    char *end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) continue;
    char text[1024] = {};
    size_t got = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    const char *close = strrchr(text, ')');
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long flags = 0;
    if (got == 0 || close == nullptr ||
        sscanf(close + 1, " %c %ld %ld %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &tty,
               &tpgid, &flags) != 7)
      continue;
    if ((flags & 0x00200000) != 0) pids.push_back(static_cast<pid_t>(pid));  // PF_KTHREAD
  }
  closedir(proc);
  return pids;
}

// On macOS the kernel's threads belong to one process, the kernel task, pid 0,
// which the table holds last of the live processes; Linux gives each kernel
// thread a pid of its own, which the table leaves out. A query for pid 0
// answers the kernel task too.
TEST_F(LiveTable, KernelThreadsAreNotInTheTableButTheKernelTaskIs) {
  std::vector<pid_t> threads = kernel_thread_pids();
  std::vector<kinfo_proc> records = all_records();
  size_t kernel_tasks = 0, last_live = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const kinfo_proc &record = records[i];
    if (record.kp_proc.p_stat != SZOMB) last_live = i;
    if (record.kp_proc.p_pid == 0) ++kernel_tasks;
    for (pid_t thread : threads) EXPECT_NE(record.kp_proc.p_pid, thread) << "kernel thread";
  }
  ASSERT_EQ(kernel_tasks, 1u);
  const kinfo_proc &task = records[last_live];
  EXPECT_EQ(task.kp_proc.p_pid, 0);
  EXPECT_STREQ(task.kp_proc.p_comm, "kernel_task");
  EXPECT_EQ(task.kp_eproc.e_ppid, 0);
  EXPECT_EQ(task.kp_eproc.e_ucred.cr_uid, 0u);
  kinfo_proc queried{};
  size_t length = sizeof queried;
  ASSERT_EQ(query_pid(0, &queried, &length), 0);
  ASSERT_EQ(length, sizeof queried);
  EXPECT_EQ(queried.kp_proc.p_pid, 0);
  EXPECT_EQ(start_us_of(queried), start_us_of(task));
}

// Waits until the exec of a child has laid out its new arguments: the kernel
// closes the child's close-on-exec descriptors before it sets up the new
// image's argument area, and the area reads empty until then (the moment in
// which KERN_PROCARGS2 fails, compat/README.md). Only the child's own progress
// ends the wait.
void await_arguments(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  for (;;) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // gone: the test's own checks tell
    char byte = 0;
    ssize_t got = TESK_RETRY_EINTR(read(fd, &byte, 1));
    close(fd);
    if (got != 0) return;
    sched_yield();
  }
}

TEST_F(LiveTable, ArgumentsAndEnvironmentAreLaidOutAsOnMacos) {
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(started[0]);
    fcntl(started[1], F_SETFD, FD_CLOEXEC);
    char *const argv[] = {const_cast<char *>("sleep"), const_cast<char *>("3600"), nullptr};
    char *const envp[] = {const_cast<char *>("TESK_ONE=1"), const_cast<char *>("TWO=2"), nullptr};
    execve("/bin/sleep", argv, envp);
    _exit(127);
  }
  child_process child(pid);
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 0);  // closed on exec
  close(started[0]);
  await_arguments(pid);

  int argmax = 0;
  size_t argmax_length = sizeof argmax;
  int argmax_name[] = {CTL_KERN, KERN_ARGMAX};
  ASSERT_EQ(sysctl(argmax_name, 2, &argmax, &argmax_length, nullptr, 0), 0);
  ASSERT_GT(argmax, 4096);
  std::vector<char> args(static_cast<size_t>(argmax));
  size_t length = args.size();
  int name[] = {CTL_KERN, KERN_PROCARGS2, pid};
  ASSERT_EQ(sysctl(name, 3, args.data(), &length, nullptr, 0), 0);
  int argc = 0;
  memcpy(&argc, args.data(), sizeof argc);
  EXPECT_EQ(argc, 2);
  std::string data(args.data() + 4, length - 4);
  char exe[4096];
  ssize_t exe_length = readlink("/bin/sleep", exe, sizeof exe);
  std::string path = exe_length > 0 ? std::string(exe, static_cast<size_t>(exe_length)) : "";
  EXPECT_EQ(data.substr(0, data.find('\0')).find("sleep") != std::string::npos, true) << data;
  size_t strings = data.find_first_not_of('\0', data.find('\0'));
  ASSERT_NE(strings, std::string::npos);
  EXPECT_EQ((strings + 4) % 8, 0u);
  EXPECT_EQ(data.substr(strings), std::string("sleep\0" "3600\0" "TESK_ONE=1\0" "TWO=2\0", 28));

  // A small buffer gets argc and the end of the area, as on macOS, which then
  // zeroes the rest of the buffer's page: here all of the tail.
  size_t too_small = 8;
  ASSERT_EQ(sysctl(name, 3, args.data(), &too_small, nullptr, 0), 0);
  EXPECT_EQ(too_small, 8u);
  EXPECT_EQ(std::string(args.data(), 8), std::string("\2\0\0\0" "\0\0\0\0", 8));
}

TEST_F(LiveTable, ArgumentsOfAnotherUsersProcessAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  child_process target(start_sleeper());
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::vector<char> args(1 << 20);
    size_t length = args.size();
    int name[] = {CTL_KERN, KERN_PROCARGS2, target.pid()};
    if (sysctl(name, 3, args.data(), &length, nullptr, 0) == 0) _exit(3);
    _exit(errno == EINVAL ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LiveTable, UnknownNamesAndWritesAreRefused) {
  int value = 0;
  size_t length = sizeof value;
  int unknown[] = {CTL_KERN, 9999};
  EXPECT_EQ(sysctl(unknown, 2, &value, &length, nullptr, 0), -1);
  int argmax_name[] = {CTL_KERN, KERN_ARGMAX};
  EXPECT_EQ(sysctl(argmax_name, 2, &value, &length, &value, sizeof value), -1);
  EXPECT_EQ(errno, EPERM);
}

}  // namespace
