// The table of armed failures, asked directly and through the wrapped POSIX
// calls of this test program (linked as a fault test build is).
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "compat/fault.h"

namespace {

namespace fault = compat::fault;

class Fault : public ::testing::Test {
 protected:
  void SetUp() override { fault::disarm(); }
  void TearDown() override { fault::disarm(); }
};

// The errno of each of `calls` questions about `call`, in order.
std::string outcomes(const char *call, int calls, int fd = -1) {
  std::string seen;
  for (int i = 0; i < calls; ++i) {
    int error = fault::should_fail(call, fd);
    seen += error == 0 ? "." : (strerrorname_np(error) + std::string(" "));
  }
  return seen;
}

TEST_F(Fault, OccurrenceTimesAndErrorsAsArmed) {
  struct armed_case {
    const char *text;
    const char *call;
    int fd;
    const char *expected;  // of six questions
  } cases[] = {
      {"fork:1", "fork", -1, "EAGAIN ....."},
      {"fork:3:ENOMEM", "fork", -1, "..ENOMEM ..."},
      {"poll:2:EINTR:3", "poll", -1, ".EINTR EINTR EINTR .."},
      {"read:5:EIO:0", "read", -1, "....EIO EIO "},
      {"read@4:2:EBADF", "read", 4, ".EBADF ...."},
      {"read@4:1", "read", 3, "......"},
      {"any:2:EPERM", "setsid", -1, ".EPERM ...."},
      {"kill:1:1", "kill", -1, "EPERM ....."},
      {"clock_gettime:2", "pipe", -1, "......"},
  };
  for (const armed_case &c : cases) {
    fault::disarm();
    ASSERT_TRUE(fault::arm_from_text(c.text)) << c.text;
    EXPECT_EQ(outcomes(c.call, 6, c.fd), c.expected) << c.text;
  }
}

TEST_F(Fault, TextsThatDoNotParseArmNothing) {
  const char *texts[] = {"",          "fork",       "fork:0",      "fork:x",
                         "fork:1:ENOTANERRNO", "fork:1:EIO:2:3", "read@:1", "read@-1:1",
                         ":1",        "fork:1,",    "fork:1,poll"};
  for (const char *text : texts) {
    fault::disarm();
    EXPECT_FALSE(fault::arm_from_text(text)) << text;
    EXPECT_EQ(outcomes("fork", 3), "...") << text;
    EXPECT_EQ(outcomes("poll", 3), "...") << text;
  }
}

TEST_F(Fault, SeveralFailuresCountApart) {
  ASSERT_TRUE(fault::arm_from_text("fork:2,pipe:1:ENFILE"));
  EXPECT_EQ(outcomes("pipe", 2), "ENFILE .");
  EXPECT_EQ(outcomes("fork", 3), ".EAGAIN .");
  EXPECT_EQ(fault::failures_made(), 2u);
}

// Spent failures make room, so a long run of one-shot failures never fills
// the table; disarming a call forgets only that call's failures.
TEST_F(Fault, SpentFailuresMakeRoomAndDisarmingOneCallKeepsTheOthers) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(fault::arm("poll", 1, EINTR)) << i;
    ASSERT_EQ(outcomes("poll", 2), "EINTR .") << i;
  }
  ASSERT_TRUE(fault::arm("poll", 1, 0, 0));
  ASSERT_TRUE(fault::arm("fork", 2));
  fault::disarm("poll");
  EXPECT_EQ(outcomes("poll", 2), "..");
  EXPECT_EQ(outcomes("fork", 2), ".EAGAIN ");
}

TEST_F(Fault, CompatsOwnWorkIsNeitherCountedNorFailed) {
  ASSERT_TRUE(fault::arm("read", 1));
  {
    fault::inside_compat serving;
    EXPECT_EQ(outcomes("read", 3), "...");
  }
  EXPECT_EQ(outcomes("read", 2), "EIO .");
}

TEST_F(Fault, ErrnoNamesAndNumbers) {
  EXPECT_EQ(fault::errno_by_name("EAGAIN"), EAGAIN);
  EXPECT_EQ(fault::errno_by_name("1"), EPERM);
  EXPECT_EQ(fault::errno_by_name("EXXX"), 0);
  EXPECT_EQ(fault::errno_by_name("0"), 0);
}

// The wrapped calls of this program meet the table.
TEST_F(Fault, WrappedCallsFailAsArmed) {
  ASSERT_TRUE(fault::arm("pipe", 2, EMFILE));
  int first[2], second[2];
  ASSERT_EQ(pipe(first), 0);
  errno = 0;
  EXPECT_EQ(pipe(second), -1);
  EXPECT_EQ(errno, EMFILE);

  ASSERT_TRUE(fault::arm("write@" + std::to_string(first[1]), 1, ENOSPC));
  ASSERT_TRUE(fault::arm("read@" + std::to_string(first[0]), 1));
  errno = 0;
  EXPECT_EQ(write(first[1], "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(write(first[1], "y", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(first[0], &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read(first[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  close(first[0]);
  close(first[1]);
}

// A child goes on with its parent's counts: the second fork fails in it.
TEST_F(Fault, ChildrenInheritTheCounts) {
  ASSERT_TRUE(fault::arm("fork", 2));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) _exit(0);
    _exit(grandchild < 0 && errno == EAGAIN ? 7 : 8);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
