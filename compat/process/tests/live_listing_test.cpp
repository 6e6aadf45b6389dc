// The whole table read from the live system as macOS's kernel serves it: the
// pids are collected once, then read one by one; the live processes come
// newest first and the zombies after them.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "compat/sysctl.h"
#include "retry_eintr.h"

namespace {

std::vector<kinfo_proc> whole_table() {
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::vector<kinfo_proc> records;
  size_t size = 0;
  for (int fetch = 0; fetch < 32; ++fetch) {
    if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0) return {};
    records.resize(size / sizeof(kinfo_proc) + 256);
    size = records.size() * sizeof(kinfo_proc);
    if (sysctl(name, 4, records.data(), &size, nullptr, 0) == 0) {
      records.resize(size / sizeof(kinfo_proc));
      return records;
    }
    if (errno != ENOMEM) return {};
  }
  return {};
}

// A child that waits to be killed, or (`exits`) one that exits at once and
// stays a zombie until it is waited for.
pid_t start_child(bool exits) {
  pid_t child = fork();
  if (child == 0) {
    if (exits) _exit(0);
    for (;;) pause();
  }
  if (exits) {
    siginfo_t info{};
    TESK_RETRY_EINTR(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
  }
  return child;
}

void end_child(pid_t child) {
  kill(child, SIGKILL);
  TESK_RETRY_EINTR(waitpid(child, nullptr, 0));
}

int64_t start_us(const kinfo_proc &record) {
  return static_cast<int64_t>(record.kp_proc.p_starttime.tv_sec) * 1000000 +
         record.kp_proc.p_starttime.tv_usec;
}

TEST(LiveListing, LiveProcessesComeNewestFirstAndZombiesAfterThem) {
  pid_t older = start_child(false);
  // Start times count in clock ticks: the younger one starts a tick later.
  timespec pause = {0, 30000000};
  nanosleep(&pause, nullptr);
  pid_t zombie = start_child(true);
  pid_t younger = start_child(false);
  std::vector<kinfo_proc> table = whole_table();
  ASSERT_FALSE(table.empty());
  long at_older = -1, at_younger = -1, at_zombie = -1, last_live = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    pid_t pid = table[i].kp_proc.p_pid;
    if (pid == older) at_older = static_cast<long>(i);
    if (pid == younger) at_younger = static_cast<long>(i);
    if (pid == zombie) at_zombie = static_cast<long>(i);
    if (table[i].kp_proc.p_stat != SZOMB) last_live = static_cast<long>(i);
  }
  for (size_t i = 1; i < table.size(); ++i) {
    if (table[i].kp_proc.p_stat == SZOMB || table[i - 1].kp_proc.p_stat == SZOMB) continue;
    EXPECT_GE(start_us(table[i - 1]), start_us(table[i])) << "live record " << i;
  }
  end_child(older);
  end_child(younger);
  end_child(zombie);
  ASSERT_GE(at_older, 0);
  ASSERT_GE(at_younger, 0);
  ASSERT_GE(at_zombie, 0);
  EXPECT_LT(at_younger, at_older);
  EXPECT_GT(at_zombie, last_live);
  EXPECT_EQ(table[static_cast<size_t>(at_zombie)].kp_proc.p_stat, SZOMB);
}

}  // namespace
