/*
 * Runs the parsers of proc_text.h on hand-written text shaped like Linux's /proc names, links,
 * status and stat files and TCP tables, so the results don't depend on live processes. The pid,
 * stat, inode and row parsers answer malformed text with an empty result. parseStatus instead
 * returns a ProcessStatus whose flags tell which lines were present. Rows are read singly by
 * parseTcpRow, and findTcpRow picks one out of a whole table by its socket inode. The tests share
 * no state.
 */
#include "proc_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace compat_libproc;

TEST(ProcText, PidsAreDecimalNamesWithoutLeadingZeros) {
  struct Case { const char *name; std::optional<int> pid; };
  // A pid has to fit an int: 99999999999 is all digits but too large, so it is refused instead of
  // wrapping to some other process's number.
  const Case cases[] = {
      {"1", 1}, {"4194304", 4194304}, {"self", std::nullopt}, {"01", std::nullopt},
      {"0", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(pidOfName(c.name), c.pid) << c.name;
  // Zero is a real descriptor, though it is refused as a pid; a leading zero is refused for both.
  EXPECT_EQ(descriptorOfName("0"), 0);
  EXPECT_EQ(descriptorOfName("17"), 17);
  EXPECT_EQ(descriptorOfName("017"), std::nullopt);
}

TEST(ProcText, StatusGivesRealUidAndAnonymousMemory) {
  const char *text =
      "Name:\tnode\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n"
      "VmRSS:\t  50000 kB\nRssAnon:\t   30000 kB\nRssFile:\t   20000 kB\nVmSwap:\t     512 kB\n";
  ProcessStatus status = parseStatus(text);
  EXPECT_TRUE(status.hasRealUid);
  // The Uid line holds the real, effective, saved and filesystem ids in that order. Here only the
  // first is 1000, so reading a wrong column would give 0.
  EXPECT_EQ(status.realUid, 1000u);
  // Only RssAnon counts: VmRSS is 50000 because it also includes the 20000 kB of file pages.
  EXPECT_EQ(status.anonymousKiB, 30000u);
  EXPECT_EQ(status.swappedKiB, 512u);
  EXPECT_TRUE(status.hasIds);
  EXPECT_EQ((std::array{status.uids[0], status.uids[1], status.uids[2]}), (std::array{1000u, 0u, 0u}));
  EXPECT_EQ((std::array{status.gids[0], status.gids[1], status.gids[2]}), (std::array{1000u, 1000u, 1000u}));

  // Four different ids make a mixed-up column visible. The uids are still filled in when hasIds is
  // false, since that flag needs both the Uid and the Gid line.
  ProcessStatus zombie = parseStatus("Name:\tx\nState:\tZ (zombie)\nPPid:\t17\nUid:\t5\t6\t7\t8\n");
  EXPECT_EQ(zombie.state, 'Z');
  EXPECT_EQ(zombie.parentPid, 17);
  EXPECT_EQ(zombie.uids[1], 6u);
  EXPECT_FALSE(zombie.hasIds);  // no Gid line

  // Kernel threads have no memory lines, which reads as zero. hasRealUid is what separates a real
  // uid of 0 from a missing Uid line.
  ProcessStatus kernelThread = parseStatus("Name:\tkthreadd\nUid:\t0\t0\t0\t0\n");
  EXPECT_TRUE(kernelThread.hasRealUid);
  EXPECT_EQ(kernelThread.anonymousKiB, 0u);
  EXPECT_FALSE(parseStatus("Name:\tx\n").hasRealUid);
}

// The fields after the command: state, ppid, pgrp, session, tty, tpgid,
// flags, ..., start time (the twentieth).
TEST(ProcText, StatGivesStateStartTimeAndKernelThreads) {
  // The twelve fields between the flags (seventh) and the start time (twentieth), so the number
  // appended after it is the start time.
  const std::string tail = " 0 0 0 0 0 0 0 0 20 0 1 0 ";
  struct Case {
    std::string text;
    std::optional<char> state;
    uint64_t start;
    bool kernelThread;
  };
  // The flags mark a kernel thread by bit 0x200000 (PF_KTHREAD): 2129984 is 0x208040, while init's
  // 4194560 is 0x400100. The parent can't tell them apart, as kthreadd and init both have parent
  // 0.
  const Case cases[] = {
      {"2 (kthreadd) S 0 0 0 0 -1 2129984" + tail + "7 0 0\n", 'S', 7, true},
      {"345 (kworker/3:1-events) I 2 0 0 0 -1 69238880" + tail + "2000 0 0\n", 'I', 2000, true},
      {"1 (init) S 0 1 1 0 -1 4194560" + tail + "5 0 0\n", 'S', 5, false},
      {"77 (a) b) (c) Z 1 77 77 0 -1 4227084" + tail + "123456789012 0 0\n", 'Z', 123456789012u, false},
      {"9 (x) S 1 9 9 0 -1 -5" + tail + "1 0 0\n", std::nullopt, 0, false},
      {"9 (x) S 1 9 9 0 -1 4194560 0 0\n", std::nullopt, 0, false},
      {"9 x S 1 9 9 0 -1 4194560" + tail + "1 0 0\n", std::nullopt, 0, false},
  };
  for (const Case &c : cases) {
    // A command may itself contain spaces and parentheses, so its end is the last ")": "(a) b) (c)
    // Z" gives state Z.
    std::optional<ListingPlace> place = listingPlaceOfStat(c.text);
    // An empty expected state marks text that must be refused: negative flags, too few fields or
    // no parentheses. The assertion also keeps *c.state from being read when it is empty.
    ASSERT_EQ(place.has_value(), c.state.has_value()) << c.text;
    if (!place) continue;
    EXPECT_EQ(place->state, *c.state) << c.text;
    EXPECT_EQ(place->startTicks, c.start) << c.text;
    EXPECT_EQ(place->kernelThread, c.kernelThread) << c.text;
  }
}

TEST(ProcText, LinkTargetsTellDescriptorKinds) {
  EXPECT_EQ(descriptorKindOfLink("socket:[123]"), DescriptorKind::socket);
  EXPECT_EQ(descriptorKindOfLink("pipe:[77]"), DescriptorKind::pipe);
  EXPECT_EQ(descriptorKindOfLink("/dev/null"), DescriptorKind::file);
  EXPECT_EQ(descriptorKindOfLink("anon_inode:[eventpoll]"), DescriptorKind::file);
  EXPECT_EQ(socketInodeOfLink("socket:[123456]"), 123456u);
  EXPECT_EQ(socketInodeOfLink("socket:[]"), std::nullopt);
  EXPECT_EQ(socketInodeOfLink("pipe:[5]"), std::nullopt);
}

TEST(ProcText, Ipv4RowsGiveNetworkOrderAddressesAndHostOrderPorts) {
  // 127.0.0.1:600 to 127.0.0.1:443 as this machine's kernel prints it.
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  char line[200];
  // The kernel prints an address as one native 32-bit word, 0100007F on a little-endian machine,
  // but ports as plain hex numbers: 0258 is 600 and 01BB is 443.
  std::snprintf(line, sizeof line,
                "   3: %08X:0258 %08X:01BB 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 20 4 30 10 -1",
                loopback, loopback);
  std::optional<TcpRow> row = parseTcpRow(line, 4);
  ASSERT_TRUE(row);
  const uint8_t expected[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(row->localAddress.data(), expected, 4), 0);
  EXPECT_EQ(std::memcmp(row->remoteAddress.data(), expected, 4), 0);
  EXPECT_EQ(row->localPort, 600);
  EXPECT_EQ(row->remotePort, 443);
  EXPECT_EQ(row->inode, 4242u);
}

TEST(ProcText, Ipv6RowsKeepAllSixteenBytes) {
  in6_addr mapped{};
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:10.1.2.3", &mapped), 1);
  uint32_t words[4];
  // An IPv6 address is printed as four native words, so copying the bytes into words gives the
  // right text on either byte order.
  std::memcpy(words, &mapped, 16);
  char line[300];
  std::snprintf(line, sizeof line,
                "  0: %08X%08X%08X%08X:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 99 1 0 100 0 0 10 0",
                words[0], words[1], words[2], words[3]);
  std::optional<TcpRow> row = parseTcpRow(line, 16);
  ASSERT_TRUE(row);
  EXPECT_EQ(std::memcmp(row->localAddress.data(), &mapped, 16), 0);
  EXPECT_EQ(row->localPort, 8080);
  EXPECT_EQ(row->remotePort, 0);
  EXPECT_EQ(row->inode, 99u);
  EXPECT_FALSE(parseTcpRow(line, 4));  // addresses of the wrong width
}

TEST(ProcText, HeadingsBrokenRowsAndOrphansAreNotFound) {
  const char *table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 11 1 0\n"
      "   1: 0100007F:0051 0100007F:C000 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
      "   2: 0100007F:zz51 0100007F:C000 01 00000000:00000000 00:00000000 00000000     0        0 12 1 0\n";
  EXPECT_FALSE(parseTcpRow("  sl  local_address rem_address   st", 4));
  ASSERT_TRUE(findTcpRow(table, 4, 11));
  EXPECT_EQ(findTcpRow(table, 4, 11)->localPort, 80);
  // Row 1 really has inode 0, so a plain comparison of inodes would find it.
  EXPECT_FALSE(findTcpRow(table, 4, 0));   // time-wait row, no descriptor
  EXPECT_FALSE(findTcpRow(table, 4, 12));  // broken port
  EXPECT_FALSE(findTcpRow(table, 4, 13));
}
