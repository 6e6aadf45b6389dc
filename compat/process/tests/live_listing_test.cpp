// The whole table read from the live system while processes come and go: a
// process that ends between the listing of /proc and the reading of its row
// must not take its children, started after the listing, out of the table.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "compat/sysctl.h"
#include "retry_eintr.h"

namespace {

// Each generation waits ten milliseconds, forks its successor and exits, until
// the read end of `stop` reports the end of its pipe.
[[noreturn]] void run_chain(int stop) {
  for (;;) {
    pollfd end = {stop, POLLIN, 0};
    if (poll(&end, 1, 0) != 0) _exit(0);
    timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    if (fork() != 0) _exit(0);
  }
}

// The records of the group in one whole table (read again, as a reader of
// sysctl does, while the table grows faster than the room left for it).
int records_of_group(pid_t pgid) {
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::vector<kinfo_proc> records;
  size_t size = 0;
  for (int fetch = 0;; ++fetch) {
    if (sysctl(name, 4, nullptr, &size, nullptr, 0) != 0) return -1;
    records.resize(size / sizeof(kinfo_proc) + 256);
    size = records.size() * sizeof(kinfo_proc);
    if (sysctl(name, 4, records.data(), &size, nullptr, 0) == 0) break;
    if (errno != ENOMEM || fetch == 32) return -1;
  }
  int found = 0;
  for (size_t i = 0; i < size / sizeof(kinfo_proc); ++i) {
    if (records[i].kp_eproc.e_pgid == pgid) ++found;
  }
  return found;
}

// This process adopts the chain's orphans and reaps each at once, as launchd
// does, so an ended generation leaves no zombie behind: the table holds the
// chain only through the generation alive at the moment it is read.
TEST(LiveListing, AProcessThatReforksIsInEveryTable) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    close(stop[1]);
    setpgid(0, 0);
    run_chain(stop[0]);
  }
  close(stop[0]);
  setpgid(first, first);
  std::thread reaper([first] {
    while (TESK_RETRY_EINTR(waitpid(-first, nullptr, 0)) > 0) {
    }
  });
  int missing = 0;
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    int found = records_of_group(first);
    if (found < 0) ++failed;
    if (found == 0) ++missing;
  }
  close(stop[1]);
  reaper.join();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(failed, 0) << "tables that could not be read, of 100";
  EXPECT_EQ(missing, 0) << "tables without any generation of the chain, of 100";
}

}  // namespace

