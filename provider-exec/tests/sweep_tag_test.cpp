// The KERN_PROCARGS2 walk that looks for the tree tag, and the scan of one process.
#include "sweep_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/sysctl_testing.h"

namespace {

using compat::testing::query;

// The 51 characters, without a terminating NUL, are what the scan must match as one whole string.
const std::string tag = "TESK_PROVIDER_TREE=0123456789abcdef0123456789abcdef";

// argc, then the NUL-terminated strings given (with their NULs written out).
std::string procargs(int32_t argc, const std::string &rest) {
  // The count goes in as four raw bytes in the machine's own order, ahead of the strings.
  std::string data(4, '\0');
  memcpy(data.data(), &argc, 4);
  return data + rest;
}

// The NUL is built by count because appending the literal "\0" would add nothing. z("") is
// therefore a single NUL, an empty entry.
std::string z(const std::string &s) { return s + std::string(1, '\0'); }

// An argument or environment string that runs to the end without its NUL gives failed, even when
// its bytes equal the tag, while a walk that finishes without a match gives absent. Arguments
// match as well as environment entries, so an argc of 9 with fewer strings still finds the tag.
TEST(ProcargsTagScan, TableOfLayouts) {
  struct {
    const char *what;
    std::string data;
    tag_scan expected;
  } cases[] = {
      {"tag in the environment", procargs(1, z("/bin/p") + z("") + z("p") + z("A=1") + z(tag)),
       tag_scan::found},
      {"tag without the final NUL of the area", procargs(1, z("/bin/p") + z("p") + tag),
       tag_scan::failed},
      {"tag first after the arguments", procargs(2, z("/bin/p") + z("p") + z("x") + z(tag)),
       tag_scan::found},
      {"tag as an argument", procargs(2, z("/bin/p") + z("p") + z(tag) + z("A=1")), tag_scan::found},
      {"an empty argv[0] before the arguments",
       procargs(2, z("/bin/p") + std::string(1, '\0') + z("") + z("hold") + z(tag) + z("PATH=/bin")),
       tag_scan::found},
      {"tag with extra characters", procargs(1, z("/bin/p") + z("p") + z(tag + "0")), tag_scan::absent},
      {"tag cut short", procargs(1, z("/bin/p") + z("p") + z(tag.substr(0, tag.size() - 1))),
       tag_scan::absent},
      {"after an empty entry", procargs(1, z("/bin/p") + z("p") + z("A=1") + z("") + z(tag)),
       tag_scan::found},
      {"another tree's tag only",
       procargs(1, z("/bin/p") + z("p") + z("TESK_PROVIDER_TREE=ffffffffffffffffffffffffffffffff")),
       tag_scan::absent},
      {"no environment", procargs(1, z("/bin/p") + z("p")), tag_scan::absent},
      {"path without NUL", procargs(1, "/bin/p"), tag_scan::absent},
      {"nothing after the path", procargs(1, z("/bin/p") + std::string(8, '\0')), tag_scan::absent},
      {"argument without NUL", procargs(2, z("/bin/p") + z("p") + "xx"), tag_scan::failed},
      {"too short for argc", std::string(3, '\0'), tag_scan::failed},
      {"argc larger than the strings", procargs(9, z("/bin/p") + z("p") + z(tag)), tag_scan::found},
  };
  // The explicit size keeps the embedded NULs in the data; strlen would stop at the first one.
  for (auto &c : cases) {
    EXPECT_EQ(procargs_tag_scan(c.data.data(), c.data.size(), tag.data(), tag.size()), c.expected)
        << c.what;
  }
}

class CarriesTreeTag : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::testing::reset();
    // The scan keeps its buffer between calls, so it is dropped here to make each test's first
    // scan ask for the size again.
    sweep_tag_buffer_release();
    compat::testing::test_process p;
    p.pid = 321;
    p.ppid = 1;
    p.arguments = {"p", "x"};
    // The tag stands second, so a scan has to pass A=1 to reach it.
    p.environment = {"A=1", tag};
    compat::testing::use_table({p});
  }
  void TearDown() override {
    sweep_tag_buffer_release();
    compat::testing::reset();
  }
};

// Three scans read three times but ask for the buffer size once, and pid 322, which is not in the
// table, gives failed rather than absent.
TEST_F(CarriesTreeTag, ReadsTheProcessAndKeepsItsBuffer) {
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::found);
  EXPECT_EQ(carries_tree_tag(321, "TESK_PROVIDER_TREE=other"), tag_scan::absent);
  EXPECT_EQ(carries_tree_tag(322, tag.c_str()), tag_scan::failed);
  EXPECT_EQ(compat::testing::counts().argmax, 1u);
  EXPECT_EQ(compat::testing::counts().procargs2, 3u);
}

// The first two scans fail on the size query, the third on the read itself. The fourth finds the
// tag, so no failure outlasts its own scan.
TEST_F(CarriesTreeTag, FailuresOfTheBufferOrTheReadFailTheScan) {
  compat::testing::set_argmax(-1);
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::failed);
  compat::testing::set_argmax(1 << 16);
  compat::testing::fail_next(query::argmax, EPERM);
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::failed);
  compat::testing::fail_next(query::procargs2, EINVAL);
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::failed);
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::found);
  // A buffer too small for the process's strings holds only their end, as on
  // macOS: an answer that fills it may have lost the tag, so the scan fails.
  sweep_tag_buffer_release();
  // This size takes effect only because the 65536-byte buffer was released just before.
  compat::testing::set_argmax(8);
  EXPECT_EQ(carries_tree_tag(321, tag.c_str()), tag_scan::failed);
}

}  // namespace
