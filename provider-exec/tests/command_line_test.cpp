/*
 * Checks the command-line parsers from both sides: the texts they must accept, with the exact
 * value stored, and near misses they must refuse. The number tests also require a refused text to
 * leave the caller's variable unchanged. The supervised-form tests start from one valid word list
 * and change or cut it, so a refusal can be traced to that one change.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RowPid, AcceptsOneToTheLargestInt32) {
  struct {
    const char *text;
    int32_t pid;
  } accepted[] = {{"1", 1}, {"9", 9}, {"10", 10}, {"4194304", 4194304}, {"2147483647", 2147483647}};
  for (const auto &c : accepted) {
    int32_t pid = 0;
    EXPECT_TRUE(parse_row_pid(c.text, &pid)) << c.text;
    EXPECT_EQ(pid, c.pid) << c.text;
  }
}

TEST(RowPid, RefusesZeroSignsSpacesAndOverflow) {
  // Two of these catch a parser that wraps: 2147483648 is one above the largest int32, and
  // 4294967297 is 2^32 + 1, which cut to 32 bits would pass as pid 1.
  const char *refused[] = {"",  "0",    "01",          "-5",          "+5",
                           " 5", "5 ",  "5x",          "0x1",         "2147483648",
                           "99999999999999999999999",  "4294967297",  "1.5",  "\t5"};
  for (const char *text : refused) {
    int32_t pid = 7;
    EXPECT_FALSE(parse_row_pid(text, &pid)) << '"' << text << '"';
    EXPECT_EQ(pid, 7);
  }
}

TEST(BoundedNumber, AcceptsZeroToTheBound) {
  struct {
    const char *text;
    uint32_t bound, value;
  } accepted[] = {{"0", 1000, 0},      {"1", 1000, 1},      {"999", 1000, 999},
                  {"1000", 1000, 1000}, {"3000", 3000, 3000}, {"2999", 3000, 2999}};
  for (const auto &c : accepted) {
    // 77 is none of the expected values, so a parser that returns true without storing anything
    // fails the next check.
    uint32_t value = 77;
    EXPECT_TRUE(parse_bounded_number(c.text, c.bound, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(BoundedNumber, RefusesLeadingZerosSignsAndValuesAboveTheBound) {
  struct {
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, within the bound; the last text is 2^64
    // times 10^10, which wraps to 0 even in 64 bits.
    const char *text;
    uint32_t bound;
  } refused[] = {{"", 1000},     {"00", 1000},   {"007", 1000},  {"01", 3000},  {"1001", 1000},
                 {"3001", 3000}, {"10000", 3000}, {"-1", 1000},  {"+1", 1000},  {" 1", 1000},
                 {"1 ", 1000},   {"1a", 1000},    {"4294967296", 3000},
                 {"184467440737095516160000000000", 1000}};
  for (const auto &c : refused) {
    uint32_t value = 77;
    EXPECT_FALSE(parse_bounded_number(c.text, c.bound, &value)) << '"' << c.text << '"';
    EXPECT_EQ(value, 77u);
  }
}

// Argument vectors built from words; argv[0] is the program.
struct argument_vector {
  std::vector<std::string> words;
  std::vector<char *> pointers;
  explicit argument_vector(std::vector<std::string> w) : words(std::move(w)) {
    // The pointers lead into the strings of `words`, so `words` must not change afterwards, and a
    // copy of this struct would still point into the original.
    for (std::string &word : words) pointers.push_back(word.data());
    // The terminating null that argv ends with; argc() counts `words` and so leaves it out.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char *const *argv() { return pointers.data(); }
};

std::vector<std::string> valid_form() {
  return {"tesk-provider-exec", "--cli-input-fd7", "250", "3000", "session", "stdin-end",
          "--",                 "provider",        "--flag", ""};
}

TEST(SupervisedForm, FillsNumbersModesAndCommand) {
  argument_vector args(valid_form());
  supervised_command command{};
  ASSERT_TRUE(parse_supervised_form(args.argc(), args.argv(), &command));
  EXPECT_EQ(command.stdin_end_delay_ms, 250u);
  EXPECT_EQ(command.term_grace_ms, 3000u);
  EXPECT_EQ(command.session_mode, 1);
  EXPECT_EQ(command.stdin_end_mode, 1);
  // Compares addresses, not text: the command is the tail of the caller's argv, so `args` must
  // outlive `command`.
  EXPECT_EQ(command.command, args.argv() + 7);
  EXPECT_STREQ(command.command[1], "--flag");
  EXPECT_STREQ(command.command[2], "");  // arguments pass unchanged, empty ones too
  EXPECT_EQ(command.command[3], nullptr);
}

TEST(SupervisedForm, TheOtherWordsSetTheModesToZero) {
  std::vector<std::string> words = valid_form();
  words[4] = "one-shot";
  words[5] = "stdin-end-and-sigterm";
  argument_vector args(words);
  supervised_command command{};
  ASSERT_TRUE(parse_supervised_form(args.argc(), args.argv(), &command));
  EXPECT_EQ(command.session_mode, 0);
  EXPECT_EQ(command.stdin_end_mode, 0);
}

TEST(SupervisedForm, RefusesAnyWrongWord) {
  // Each case replaces a single word. An empty word is refused at 7, the program to run, though
  // valid_form() has an accepted empty argument at 9.
  struct {
    size_t position;
    const char *word;
  } cases[] = {{1, "--cli-input-fd"}, {1, "--process-row"}, {2, "1001"},    {2, "00"},
               {3, "3001"},           {3, ""},              {4, "Session"}, {4, "session "},
               {5, "stdin-end "},     {5, "STDIN-END"},     {6, "-"},       {6, "---"},
               {7, ""}};
  for (const auto &c : cases) {
    std::vector<std::string> words = valid_form();
    words[c.position] = c.word;
    argument_vector args(words);
    supervised_command command{};
    EXPECT_FALSE(parse_supervised_form(args.argc(), args.argv(), &command))
        << c.position << " \"" << c.word << '"';
  }
}

TEST(SupervisedForm, RefusesTooFewArguments) {
  std::vector<std::string> words = valid_form();
  // Keeps words 0 to 6, so the list ends with the "--" separator.
  words.resize(7);  // no command
  argument_vector args(words);
  supervised_command command{};
  EXPECT_FALSE(parse_supervised_form(args.argc(), args.argv(), &command));
}

}  // namespace
