/*
 * Runs the descriptor, child and clock helpers against real pipes and forked children, and checks
 * both their results and the state they leave in the kernel, such as a descriptor flag or a reaped
 * child.
 */
#include "io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Closes whatever is still open. A test that closes an end itself must set it to -1, or the
// destructor would close that number a second time.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    for (int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
};

// A pipe holds far less than this, so the writes are partial while a child
// drains it slowly; everything must arrive in order.
TEST(WriteAll, WritesEverythingThroughShortWrites) {
  Pipe channel;
  std::string text;
  for (int i = 0; text.size() < 1 << 20; ++i) text += std::to_string(i) + ",";
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // While the child held its own write end, read would never report the end of the data and the
    // child would not exit.
    close(channel.ends[1]);
    std::string got;
    char buffer[1000];
    ssize_t n;
    while ((n = read(channel.ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
    _exit(got == text ? 0 : 1);
  }
  close(channel.ends[0]);
  channel.ends[0] = -1;
  EXPECT_EQ(write_all(channel.ends[1], text.data(), text.size()), 0);
  close(channel.ends[1]);
  channel.ends[1] = -1;
  int status = 0;
  ASSERT_EQ(wait_retrying(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WriteAll, ReportsAWriteError) {
  Pipe channel;
  close(channel.ends[0]);
  channel.ends[0] = -1;
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  // By default SIGPIPE would end the test program before write_all could return with EPIPE.
  sigaction(SIGPIPE, &ignore, &previous);
  errno = 0;
  EXPECT_EQ(write_all(channel.ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(write_all(-1, "x", 1), -1);
}

TEST(SetCloexec, AddsTheFlagAndKeepsTheOthers) {
  Pipe channel;
  ASSERT_EQ(fcntl(channel.ends[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(set_cloexec(channel.ends[0]), 0);
  EXPECT_NE(fcntl(channel.ends[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(set_cloexec(channel.ends[0]), 0);
  EXPECT_EQ(set_cloexec(-1), -1);
}

TEST(KillAndReap, LeavesNoChild) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) pause();
  }
  kill_and_reap(child);
  int status = 0;
  // For a child already reaped waitpid fails with ECHILD; a zombie would still yield its pid here.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(MonotonicClock, NeverGoesBack) {
  int64_t first = 0, second = 0;
  ASSERT_EQ(monotonic_ns(&first), 0);
  ASSERT_EQ(monotonic_ns(&second), 0);
  EXPECT_GT(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
