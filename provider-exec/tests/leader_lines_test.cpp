/*
 * Checks the exact text of the tree tag and of the JSON lines for pids, errno and exit status. The
 * line formatters return the length, newline included, or -1 when the buffer is too small.
 */
#include "leader_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace {

TEST(TreeTag, IsTheNameAndThirtyTwoLowercaseDigitsOfTheBytesInOrder) {
  // The bytes cover leading zeros and values from 0x80 up: 0x09 must give "09", and 0xff just
  // "ff", even where char is signed.
  unsigned char bytes[tree_tag_bytes] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                         0x10, 0x20, 0x30, 0x40, 0x5a, 0xa5, 0x09, 0x90};
  char tag[tree_tag_size];
  // The filler makes a missing terminator show up in the string comparison.
  memset(tag, 'x', sizeof tag);
  format_tree_tag(bytes, tag);
  EXPECT_STREQ(tag, "TESK_PROVIDER_TREE=00017f80abcdefff102030405aa50990");
  // The name with its equals sign takes 19 characters and the digits 32.
  EXPECT_EQ(strlen(tag), 51u);
  EXPECT_STREQ(tree_tag_value(tag), "00017f80abcdefff102030405aa50990");
}

TEST(PidLine, NamesBothPids) {
  char line[128];
  int length = format_pid_line(line, sizeof line, 4242, 4243);
  EXPECT_EQ(std::string(line, static_cast<size_t>(length)),
            "{\"leaderPid\":4242,\"watcherPid\":4243}\n");
}

TEST(PidLine, ThatDoesNotFitIsRefused) {
  // The whole line needs 37 characters, and the first pid alone already runs past 16.
  char line[16];
  EXPECT_EQ(format_pid_line(line, sizeof line, 4242, 4243), -1);
}

TEST(ErrnoLine, CarriesTheValue) {
  char line[128];
  int length = format_errno_line(line, sizeof line, 2);
  EXPECT_EQ(std::string(line, static_cast<size_t>(length)), "{\"errno\":2}\n");
}

// Wait statuses as the kernel builds them: code << 8 for an exit, the signal in
// the low seven bits (0x80 marks a core dump) for a signal, 0x7f for a stop.
TEST(ExitReport, FromWaitStatuses) {
  // The core dump bit must be masked off: 11 | 0x80 is 139 but reports signal 11. The stop status
  // is no signal death, so its high byte is reported as the code.
  struct Case {
    int status;
    const char *line;
  } cases[] = {
      {0 << 8, "{\"code\":0,\"signal\":null}\n"},
      {3 << 8, "{\"code\":3,\"signal\":null}\n"},
      {255 << 8, "{\"code\":255,\"signal\":null}\n"},
      {SIGTERM, "{\"code\":null,\"signal\":15}\n"},
      {SIGKILL, "{\"code\":null,\"signal\":9}\n"},
      {SIGSEGV | 0x80, "{\"code\":null,\"signal\":11}\n"},
      {(SIGSTOP << 8) | 0x7f, "{\"code\":19,\"signal\":null}\n"},
  };
  for (const Case &c : cases) {
    char line[48];
    int length = format_exit_report(line, sizeof line, c.status);
    ASSERT_GT(length, 0) << c.status;
    EXPECT_EQ(std::string(line, static_cast<size_t>(length)), c.line) << c.status;
  }
}

TEST(ExitReport, ThatDoesNotFitIsRefused) {
  char line[8];
  EXPECT_EQ(format_exit_report(line, sizeof line, 0), -1);
}

}  // namespace
