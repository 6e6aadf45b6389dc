/*
 * Checks the functions that turn /proc-style texts into structs, and the two that compute a start
 * time and build an argument area. Each test passes literal text or numbers and needs no live
 * process. The parsers report success through their return value, so a test asserts that first and
 * reads the output struct only afterwards.
 */
#include "proc_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

using namespace compat::process;

TEST(ParseStat, ReadsTheFieldsAfterTheCommandName) {
  // The name itself holds blanks and parentheses, so it ends at the last ')'. Ending it at the
  // first one would shift every later field.
  std::string text =
      "4242 (a (b) c) S 17 4242 4240 34816 4242 4194560 120 0 0 0 3 1 0 0 20 0 1 0 987654 "
      "5000000 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  stat_fields fields{};
  ASSERT_TRUE(parse_stat(text, &fields));
  EXPECT_EQ(fields.pid, 4242);
  EXPECT_STREQ(fields.comm, "a (b) c");
  EXPECT_EQ(fields.state, 'S');
  EXPECT_EQ(fields.ppid, 17);
  EXPECT_EQ(fields.pgrp, 4242);
  EXPECT_EQ(fields.session, 4240);
  // Start time is the 22nd field, counting the pid as the first.
  EXPECT_EQ(fields.start_ticks, 987654u);
}

TEST(ParseStat, CutsALongCommandName) {
  stat_fields fields{};
  // This text stops right after the start time, so the fields behind it are not required.
  ASSERT_TRUE(parse_stat("9 (abcdefghijklmnopqrstuvwxyz) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
                         &fields));
  // 26 letters go in and the first 16, a to p, are kept; a long name is cut, not refused.
  EXPECT_STREQ(fields.comm, "abcdefghijklmnop");
  EXPECT_EQ(fields.state, 'Z');
}

TEST(ParseStat, RefusesMalformedTexts) {
  // In order: empty, three texts that end too early, a pid that is no number, a two-letter state,
  // a negative parent, a start time beyond 64 bits, and no blank after the name.
  const char *cases[] = {
      "",
      "12",
      "12 (x)",
      "12 (x) S 1 2 3",
      "x (x) S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
      "12 (x) SS 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
      "12 (x) S -1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
      "12 (x) S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99999999999999999999",
      "12 (x)S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
  };
  for (const char *text : cases) {
    stat_fields fields{};
    EXPECT_FALSE(parse_stat(text, &fields)) << text;
  }
}

TEST(ParseStatus, ReadsIdsAndTracer) {
  // The first three ids on the Uid line differ, so reading the wrong column would show.
  std::string text =
      "Name:\tsleep\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t300\nNgid:\t0\nPid:\t300\n"
      "PPid:\t1\nTracerPid:\t77\nUid:\t1000\t0\t1001\t1000\nGid:\t50\t51\t52\t50\n";
  status_fields fields{};
  ASSERT_TRUE(parse_status(text, &fields));
  EXPECT_EQ(fields.tgid, 300);
  EXPECT_EQ(fields.tracer_pid, 77);
  EXPECT_EQ(fields.uid_real, 1000u);
  EXPECT_EQ(fields.uid_effective, 0u);
  EXPECT_EQ(fields.uid_saved, 1001u);
  EXPECT_EQ(fields.gid_effective, 51u);
}

TEST(ParseStatus, RefusesMissingOrBrokenFields) {
  // Each text has one defect: no TracerPid, no Uid, a Tgid that is no number, a Uid line with two
  // ids.
  const char *cases[] = {
      "Tgid:\t3\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",
      "Tgid:\t3\nTracerPid:\t0\nGid:\t0\t0\t0\t0\n",
      "Tgid:\tx\nTracerPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",
      "Tgid:\t3\nTracerPid:\t0\nUid:\t0\t0\nGid:\t0\t0\t0\t0\n",
  };
  for (const char *text : cases) {
    status_fields fields{};
    EXPECT_FALSE(parse_status(text, &fields)) << text;
  }
}

TEST(ParseBootTime, FindsTheBtimeLine) {
  int64_t seconds = 0;
  ASSERT_TRUE(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1766000000\nprocesses 9\n", &seconds));
  EXPECT_EQ(seconds, 1766000000);
  EXPECT_FALSE(parse_boot_time("cpu 1\n", &seconds));
  EXPECT_FALSE(parse_boot_time("btime x\n", &seconds));
}

TEST(StartTime, IsMicrosecondsOfTheWallClock) {
  EXPECT_EQ(start_time_us(1000, 0, 100), 1000000000);
  // 12345 ticks at 100 per second are 123.45 s, so the fraction of a second must survive the
  // division.
  EXPECT_EQ(start_time_us(1000, 12345, 100), 1123450000);
  EXPECT_EQ(start_time_us(1000, 7, 1000), 1000007000);
}

TEST(ProcargsLayout, HoldsArgcPathPaddingArgumentsAndEnvironment) {
  // The literal is split because "\030" would be read as one octal escape. The explicit length
  // keeps the embedded NULs.
  std::string cmdline("sleep\0" "30\0", 9);
  std::string environ_text("A=1\0B=2\0", 8);
  std::string data = procargs_layout("/bin/sleep", cmdline, environ_text);
  int argc = 0;
  memcpy(&argc, data.data(), sizeof argc);
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(data.substr(4, 11), std::string("/bin/sleep\0", 11));
  // 4 + 11 = 15 bytes, padded with NULs to 16.
  EXPECT_EQ(data[15], '\0');
  EXPECT_EQ(data.substr(16), cmdline + environ_text);
}

TEST(ProcargsLayout, TerminatesAnUnterminatedLastString) {
  // 4 bytes of argc and "/x" with its NUL make 7, padded to 8. The unterminated "b" still counts
  // as an argument.
  std::string data = procargs_layout("/x", std::string("a\0b", 3), "E=1");
  EXPECT_EQ(data.substr(8), std::string("a\0b\0E=1\0", 8));
  int argc = 0;
  memcpy(&argc, data.data(), sizeof argc);
  EXPECT_EQ(argc, 2);
}
