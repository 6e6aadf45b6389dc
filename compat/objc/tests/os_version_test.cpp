/*
 * Checks version parsing from both sides: a parameterized test compares the numbers read from
 * accepted texts, and a plain test confirms that refused texts leave the caller's numbers
 * unchanged.
 */
#include "os_version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
  const char *text;
  long major, minor, patch;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case as its text.
void PrintTo(const Case &c, std::ostream *out) { *out << c.text; }

class VersionText : public testing::TestWithParam<Case> {};

TEST_P(VersionText, IsRead) {
  const Case &c = GetParam();
  tesk_objc::VersionNumbers version;
  // Stops the case on a refusal, as the comparisons would then see only default zeros.
  ASSERT_TRUE(tesk_objc::parseVersionText(c.text, version)) << c.text;
  EXPECT_EQ(version.major, c.major);
  EXPECT_EQ(version.minor, c.minor);
  EXPECT_EQ(version.patch, c.patch);
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionText,
                         testing::Values(Case{"27", 27, 0, 0}, Case{"26.4", 26, 4, 0},
                                         Case{"27.0.1", 27, 0, 1}, Case{"6.1.0-18-amd64", 6, 1, 0},
                                         Case{"5.15.0+", 5, 15, 0}, Case{"999999", 999999, 0, 0}),
                         [](const testing::TestParamInfo<Case> &info) { return "text" + std::to_string(info.index); });

TEST(VersionText, RejectsMalformedTextAndLeavesTheResultAlone) {
  for (const char *text : {"", ".", "27.", ".27", "a27", "27..1", "1.2.3.4", "1.2.3.", "1000000",
                           "27.1000000", "-27", " 27", "27.x"}) {
    // Nonzero starting values expose a partial write: "27.1000000" fails only after 27 has been
    // read.
    tesk_objc::VersionNumbers version{1, 2, 3};
    EXPECT_FALSE(tesk_objc::parseVersionText(text, version)) << text;
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.patch, 3);
  }
  tesk_objc::VersionNumbers version;
  EXPECT_FALSE(tesk_objc::parseVersionText(nullptr, version));
}

}  // namespace
