/*
 * Checks how much of a method's encoding counts as its first type: a parameterized test covers
 * whole types, and two plain tests cover text without one and the limit on nesting.
 */
#include "type_encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
  const char *encoding;
  // The expected prefix of encoding; its size is also the expected length.
  std::string firstType;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.encoding; }

class FirstType : public testing::TestWithParam<Case> {};

TEST_P(FirstType, IsTheReturnTypeWithoutItsOffset) {
  const Case &c = GetParam();
  EXPECT_EQ(tesk_objc::firstTypeLength(c.encoding), c.firstType.size()) << c.encoding;
  EXPECT_EQ(std::string(c.encoding, tesk_objc::firstTypeLength(c.encoding)), c.firstType);
}

// An offset is left out while qualifiers count: "r*16@0:8" gives "r*", length 2.
INSTANTIATE_TEST_SUITE_P(
    Encodings, FirstType,
    testing::Values(Case{"@16@0:8", "@"}, Case{"B24@0:8@16", "B"}, Case{"v16@0:8", "v"},
                    Case{"C16@0:8", "C"}, Case{"@?16@0:8", "@?"},
                    Case{"@\"NSDictionary\"16@0:8", "@\"NSDictionary\""}, Case{"r*16@0:8", "r*"},
                    Case{"^v16@0:8", "^v"}, Case{"^^{Node=i^{Node}}16@0:8", "^^{Node=i^{Node}}"},
                    Case{"{NSOperatingSystemVersion=qqq}16@0:8", "{NSOperatingSystemVersion=qqq}"},
                    Case{"[4i]16@0:8", "[4i]"}, Case{"(Value=id)16@0:8", "(Value=id)"},
                    Case{"{Pair=\"first\"i\"second\"d}16@0:8", "{Pair=\"first\"i\"second\"d}"},
                    Case{"@@:", "@"}, Case{"Vv", "Vv"}, Case{"b3", "b3"}),
    [](const testing::TestParamInfo<Case> &info) { return "encoding" + std::to_string(info.index); });

TEST(FirstType, IsEmptyForTextWithoutAWholeType) {
  // "r" is a qualifier with no type after it, and "16@0:8" begins with a digit.
  for (const char *text : {"", "16@0:8", "{Open=ii", "[4i", "^", "r", "@\"Unclosed", "b", "(U=i"}) {
    EXPECT_EQ(tesk_objc::firstTypeLength(text), 0u) << text;
  }
  EXPECT_EQ(tesk_objc::firstTypeLength(nullptr), 0u);
}

TEST(FirstType, StopsAtDeepNesting) {
  // Each '^' recurses one level, so 1000 of them pass the limit of 64; 20 and an 'i' stay below it
  // and give 21.
  std::string deep(1000, '^');
  deep += 'i';
  EXPECT_EQ(tesk_objc::firstTypeLength(deep.c_str()), 0u);
  std::string shallow(20, '^');
  shallow += "i16";
  EXPECT_EQ(tesk_objc::firstTypeLength(shallow.c_str()), 21u);
}

}  // namespace
