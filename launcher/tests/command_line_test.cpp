/*
 * Checks how child command lines are quoted and which runtimes and arguments count as batch files
 * or as unsafe for cmd.exe. Exact expected strings pin the quoting style, and round trips through
 * split_command_line show that the quoted text still yields the same arguments. The round trips
 * therefore depend on both the builder and the splitter, and a failure there can come from either.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>
#include <vector>

namespace tesk {
namespace {

using args = std::vector<std::u16string>;

// The splitting rules have their one table in
// windows-command-line/tests/split_command_line_test.cpp.

struct quote_case {
  // Also the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  std::u16string argument;
  std::u16string quoted;
};

// Cases show as their names in test listings and failures.
void PrintTo(const quote_case& c, std::ostream* out) { *out << c.name; }

class QuoteArgument : public testing::TestWithParam<quote_case> {};

TEST_P(QuoteArgument, QuotesOnlyWhatNeedsIt) {
  std::u16string line;
  append_quoted_argument(line, GetParam().argument);
  EXPECT_EQ(line, GetParam().quoted);
}

// Backslashes are doubled only where a double quote follows. Two before a quote become five, four
// for the pair and one to escape the quote; the last one in a quoted argument is doubled so that
// it cannot escape the closing quote. Elsewhere they stay as they are. A line feed does not
// separate arguments, so it needs no quotes.
INSTANTIATE_TEST_SUITE_P(
    Rules, QuoteArgument,
    testing::Values(quote_case{"plain", u"abc", u"abc"}, quote_case{"empty", u"", u"\"\""},
                    quote_case{"space", u"a b", u"\"a b\""}, quote_case{"tab", u"a\tb", u"\"a\tb\""},
                    quote_case{"quote", u"a\"b", u"a\\\"b"},
                    quote_case{"backslashes_before_quote", u"a\\\\\"b", u"a\\\\\\\\\\\"b"},
                    quote_case{"trailing_backslash_plain", u"a\\", u"a\\"},
                    quote_case{"trailing_backslash_quoted", u"a b\\", u"\"a b\\\\\""},
                    quote_case{"inner_backslashes_untouched", u"C:\\x y\\z", u"\"C:\\x y\\z\""},
                    quote_case{"newline_not_quoted", u"a\nb", u"a\nb"}),
    [](const testing::TestParamInfo<quote_case>& info) { return std::string(info.param.name); });

TEST(ChildCommandLine, QuotesTheProgramAndSeparatesBySpaces) {
  // The program is quoted even without a blank in it, and the empty argument must appear as "" or
  // it would vanish when split.
  EXPECT_EQ(child_command_line(u"C:\\Tesk\\Tesk.exe", {u"C:\\r\\index.js", u"a b", u""}),
            u"\"C:\\Tesk\\Tesk.exe\" C:\\r\\index.js \"a b\" \"\"");
  EXPECT_EQ(child_command_line(u"C:\\n.exe", {}), u"\"C:\\n.exe\"");
}

// Any argument list survives quoting and splitting: random lists drawn from
// the characters that matter to the rules, unpaired surrogates included.
TEST(ChildCommandLine, RoundTripsRandomArgumentLists) {
  // The backslash stands here three times and the quote twice, so that runs of backslashes before
  // a quote come up often.
  const std::u16string alphabet = u"ab \t\"\\\\\\\"\n\xD800\xDC00\xD83D\xDE00\x00E9=";
  // The fixed seed gives the same lists on every run, so the round number in a failure is enough
  // to find its list again.
  std::mt19937 random(20260);
  for (int round = 0; round < 20000; ++round) {
    // Zero to five arguments of zero to eight units each, so empty lists and empty arguments are
    // covered too.
    args list(random() % 6);
    for (auto& argument : list) {
      const size_t length = random() % 9;
      for (size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
    }
    const std::u16string program = u"C:\\Program Files\\Tesk\\Tesk.exe";
    args expected{program};
    expected.insert(expected.end(), list.begin(), list.end());
    ASSERT_EQ(split_command_line(child_command_line(program, list)), expected) << "round " << round;
  }
}

TEST(BatchFile, IsJudgedByTheLastNameAsTheSystemReadsIt) {
  // Trailing dots and blanks do not hide the extension, because Windows drops them when it opens a
  // file.
  for (const auto* yes : {u"C:\\n\\node.cmd", u"node.bat", u"NODE.CMD", u"x.Bat", u"node.cmd.",
                          u"node.cmd . ", u"C:\\a.exe\\NODE~1.CMD"}) {
    EXPECT_TRUE(is_batch_file(yes)) << std::string(yes, yes + std::char_traits<char16_t>::length(yes));
  }
  // In C:\x.cmd\node only the directory carries the extension, which must not count.
  for (const auto* no : {u"node.exe", u"node.cmdx", u"node", u"cmd", u".", u"", u"C:\\x.cmd\\node",
                         u"node.cm", u"nodebat"}) {
    EXPECT_FALSE(is_batch_file(no)) << std::string(no, no + std::char_traits<char16_t>::length(no));
  }
}

TEST(BatchFile, RefusesWhatCmdReadsAsSyntaxWhateverTheQuoting) {
  // The string is built by concatenation, so the NUL case keeps the "b" after it instead of ending
  // there.
  for (const char16_t c : {u'%', u'!', u'"', u'\r', u'\n', u'\0'}) {
    EXPECT_TRUE(unsafe_for_batch(std::u16string(u"a") + c + u"b")) << static_cast<int>(c);
  }
  // Unlike the characters above, these are harmless to cmd.exe inside double quotes, which the
  // next test expects around them.
  EXPECT_FALSE(unsafe_for_batch(u"a&b|c<d>e^f(g)h,i;j=k@l m\tn\\"));
  EXPECT_FALSE(unsafe_for_batch(u""));
}

TEST(BatchFile, QuotesEveryArgumentWithACmdSpecialAndKeepsTheRuntimeRules) {
  EXPECT_EQ(batch_command_line(u"C:\\n\\node.cmd",
                               {u"C:\\a&b\\main.js", u"plain", u"a|b", u"^", u"x,y", u"", u"c d\\"}),
            u"\"C:\\n\\node.cmd\" \"C:\\a&b\\main.js\" plain \"a|b\" \"^\" \"x,y\" \"\" \"c d\\\\\"");
  // The extra quotes are for cmd.exe alone; the runtime's own splitting must still give back the
  // plain arguments.
  const args list{u"a&b", u"(x)", u"trail\\", u"=", u"@"};
  args expected{u"C:\\node.cmd"};
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(split_command_line(batch_command_line(u"C:\\node.cmd", list)), expected);
}

}  // namespace
}  // namespace tesk
