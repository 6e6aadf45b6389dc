// KERN_PROCARGS2 where macOS serves less than the whole area: a buffer smaller
// than the area, and a process whose environment the system hides.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/sysctl.h"
#include "compat/sysctl_testing.h"
#include "retry_eintr.h"

namespace {

using compat::testing::test_process;

// One KERN_PROCARGS2 call into a buffer of `size` bytes: the bytes served, or
// the errno of a failure as a negative number in *error.
std::string procargs(pid_t pid, size_t size, int *error) {
  std::vector<char> buffer(size);
  size_t length = size;
  int name[] = {CTL_KERN, KERN_PROCARGS2, pid};
  *error = 0;
  if (sysctl(name, 3, buffer.data(), &length, nullptr, 0) != 0) {
    *error = errno;
    return "";
  }
  return std::string(buffer.data(), length);
}

// The area as served into a buffer large enough for all of it.
std::string whole_area(pid_t pid) {
  int error = 0;
  std::string area = procargs(pid, 1 << 20, &error);
  EXPECT_EQ(error, 0);
  return area;
}

std::string z(const char *text) { return std::string(text) + '\0'; }

test_process provider(pid_t pid) {
  test_process p = compat::testing::lone_process(pid, 1, 1000);
  p.uid = geteuid();
  p.exec_path = "/usr/bin/provider";
  p.arguments = {"provider", "--serve", ""};
  p.environment = {"TESK_PROVIDER_TREE=0123", "HOME=/"};
  return p;
}

class Procargs : public ::testing::Test {
 protected:
  void SetUp() override { compat::testing::reset(); }
  void TearDown() override { compat::testing::reset(); }
};

// The tail in a buffer of `size` bytes: the last size - 4 bytes of the area,
// of which macOS zeroes the last round_page(size - 4) - (size - 4) in the page
// size of the process read (all of the tail when that is more).
std::string expected_tail(const std::string &area, size_t size, size_t page) {
  std::string tail = area.substr(area.size() - (size - sizeof(int)));
  size_t zeroed = (tail.size() + page - 1) / page * page - tail.size();
  if (zeroed > tail.size()) zeroed = tail.size();
  tail.replace(tail.size() - zeroed, zeroed, zeroed, '\0');
  return area.substr(0, sizeof(int)) + tail;
}

TEST_F(Procargs, ASmallBufferGetsArgcAndTheEndOfTheAreaWithItsPageRoundingZeroed) {
  // An x86-64 process (4 KiB pages) and an arm64 one (16 KiB pages).
  for (size_t page : {size_t{4096}, size_t{16384}}) {
    test_process large = provider(10);
    large.environment.push_back("LONG=" + std::string(40000, 'x'));
    large.page_size = page;
    compat::testing::use_table({large});
    std::string area = whole_area(10);
    ASSERT_GT(area.size(), 32800u);
    for (size_t size : {size_t{5}, size_t{100}, size_t{2047}, size_t{2049}, size_t{3000},
                        size_t{4095}, size_t{4096}, size_t{4097}, size_t{4100}, size_t{4101},
                        size_t{8192}, size_t{16388}, size_t{16389}, size_t{32772}, area.size() - 1}) {
      int error = 0;
      std::string served = procargs(10, size, &error);
      ASSERT_EQ(error, 0) << size;
      EXPECT_EQ(served, expected_tail(area, size, page)) << size << " bytes, pages of " << page;
    }
    // A buffer of argc and whole pages keeps the whole tail.
    int error = 0;
    EXPECT_EQ(procargs(10, 2 * page + 4, &error).substr(2 * page + 4 - 7), area.substr(area.size() - 7)) << page;
  }
}

// The kernel takes argc's word off the buffer's size before it compares the
// size with ARG_MAX: 4 bytes more than KERN_ARGMAX are still served.
TEST_F(Procargs, ABufferLargerThanArgmaxAndArgcIsRefused) {
  compat::testing::use_table({provider(10)});
  int argmax = 0;
  size_t length = sizeof argmax;
  int argmax_name[] = {CTL_KERN, KERN_ARGMAX};
  ASSERT_EQ(sysctl(argmax_name, 2, &argmax, &length, nullptr, 0), 0);
  EXPECT_EQ(argmax, 1 << 20);
  for (size_t size : {size_t(argmax), size_t(argmax) + 1, size_t(argmax) + sizeof(int)}) {
    int error = 0;
    EXPECT_FALSE(procargs(10, size, &error).empty()) << size;
    EXPECT_EQ(error, 0) << size;
  }
  int error = 0;
  procargs(10, static_cast<size_t>(argmax) + sizeof(int) + 1, &error);
  EXPECT_EQ(error, EINVAL);
}

TEST_F(Procargs, ABufferWithoutRoomBeyondArgcIsRefused) {
  compat::testing::use_table({provider(10)});
  for (size_t size : {size_t{0}, size_t{1}, sizeof(int)}) {
    std::vector<char> buffer(8);
    size_t length = size;
    int name[] = {CTL_KERN, KERN_PROCARGS2, 10};
    EXPECT_EQ(sysctl(name, 3, buffer.data(), &length, nullptr, 0), -1) << size;
    EXPECT_EQ(errno, EINVAL) << size;
  }
  // The size question is answered as before: the whole area.
  size_t length = 0;
  int name[] = {CTL_KERN, KERN_PROCARGS2, 10};
  ASSERT_EQ(sysctl(name, 3, nullptr, &length, nullptr, 0), 0);
  EXPECT_GE(length, whole_area(10).size());
}

// The size question answers the area with argc's word rounded up to a whole
// word, as the macOS kernel does: areas whose sizes differ by less than that
// rounding may answer alike, and a buffer of the answer's size holds the area.
TEST_F(Procargs, TheSizeQuestionIsTheAreaRoundedUpToAWord) {
  std::vector<test_process> table;
  for (pid_t pid = 10; pid < 18; ++pid) {
    test_process p = provider(pid);
    p.arguments[1] += std::string(static_cast<size_t>(pid - 10), 'x');
    table.push_back(p);
  }
  compat::testing::use_table(table);
  for (pid_t pid = 10; pid < 18; ++pid) {
    size_t area = whole_area(pid).size();
    size_t length = 0;
    int name[] = {CTL_KERN, KERN_PROCARGS2, pid};
    ASSERT_EQ(sysctl(name, 3, nullptr, &length, nullptr, 0), 0) << pid;
    EXPECT_EQ(length % sizeof(int), 0u) << pid;
    EXPECT_GE(length, area) << pid;
    EXPECT_LT(length, area + sizeof(int)) << pid;
    int error = 0;
    EXPECT_EQ(procargs(pid, length, &error).size(), area) << pid;
    EXPECT_EQ(error, 0) << pid;
  }
}

TEST_F(Procargs, ARestrictedProcessShowsItsArgumentsAndNoEnvironment) {
  compat::testing::use_table({provider(10), provider(11)});
  compat::testing::restrict_environment(11);
  std::string open = whole_area(10);
  std::string restricted = whole_area(11);
  const std::string arguments = z("provider") + z("--serve") + z("");
  EXPECT_EQ(restricted, open.substr(0, open.find(arguments) + arguments.size()));
  EXPECT_EQ(restricted.find("TESK_PROVIDER_TREE"), std::string::npos);
  int argc = 0;
  memcpy(&argc, restricted.data(), sizeof argc);
  EXPECT_EQ(argc, 3);
}

// A child of this process that waits to be killed; with `hidden`, it first
// makes itself non-dumpable (as ssh-agent does), which hides its environment.
struct waiting_child {
  pid_t pid;
  explicit waiting_child(bool hidden) {
    int ready[2];
    if (pipe(ready) != 0) {
      pid = -1;
      return;
    }
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (hidden && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(2);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    TESK_RETRY_EINTR(read(ready[0], &byte, 1));
    close(ready[0]);
  }
  ~waiting_child() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    TESK_RETRY_EINTR(waitpid(pid, nullptr, 0));
  }
  waiting_child(const waiting_child &) = delete;
  waiting_child &operator=(const waiting_child &) = delete;
};

// The environment entries after the arguments of an area ("" when none).
std::string environment_of(const std::string &area) {
  int argc = 0;
  memcpy(&argc, area.data(), sizeof argc);
  size_t at = area.find('\0', sizeof argc);
  at = area.find_first_not_of('\0', at);
  for (int i = 0; i < argc && at != std::string::npos && at < area.size(); ++i)
    at = area.find('\0', at) + 1;
  return at == std::string::npos || at >= area.size() ? "" : area.substr(at);
}

// Checks, in the calling process, what a same-user non-dumpable child shows:
// 0 as expected, other numbers for the first difference.
int check_hidden_environment(bool expect_hidden) {
  waiting_child open(false), hidden(true);
  if (open.pid <= 0 || hidden.pid <= 0) return 10;
  int error = 0;
  std::string open_area = procargs(open.pid, 1 << 20, &error);
  if (error != 0) return 11;
  std::string hidden_area = procargs(hidden.pid, 1 << 20, &error);
  if (error != 0) return 12;  // the old failure: the process was refused whole
  if (environment_of(open_area).empty()) return 13;
  if (environment_of(hidden_area).empty() != expect_hidden) return 14;
  // The arguments are the same in both: both children run this test program.
  size_t open_args = open_area.find_first_not_of('\0', open_area.find('\0', sizeof(int)));
  size_t hidden_args = hidden_area.find_first_not_of('\0', hidden_area.find('\0', sizeof(int)));
  std::string open_list = open_area.substr(open_args, open_area.size() - open_args -
                                                          environment_of(open_area).size());
  if (hidden_area.substr(hidden_args, open_list.size()) != open_list) return 15;
  return 0;
}

TEST_F(Procargs, ANonDumpableProcessOfTheSameUserHidesOnlyItsEnvironment) {
  // Root may read every environment; another user sees the macOS answer for a
  // restricted process: the arguments without the environment.
  if (geteuid() != 0) {
    EXPECT_EQ(check_hidden_environment(true), 0);
    return;
  }
  EXPECT_EQ(check_hidden_environment(false), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A change of user makes a process non-dumpable; a program that nobody
    // starts is dumpable, as this one is again.
    if (setgid(65534) != 0 || setuid(65534) != 0 || prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
      _exit(2);
    _exit(check_hidden_environment(true));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Procargs, ARestrictedLiveProcessShowsNoEnvironment) {
  waiting_child child(false);
  ASSERT_GT(child.pid, 0);
  EXPECT_FALSE(environment_of(whole_area(child.pid)).empty());
  compat::testing::restrict_environment(child.pid);
  std::string area = whole_area(child.pid);
  EXPECT_TRUE(environment_of(area).empty());
  int argc = 0;
  memcpy(&argc, area.data(), sizeof argc);
  EXPECT_GE(argc, 1);
}

}  // namespace
