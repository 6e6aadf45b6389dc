// The one table of the Windows command-line rules, run through both programs'
// splitters: tesk's (UTF-16 strings) and tesk-db-retire's (wide C strings in
// caller storage). Both build split_command_line.h, so a case that fails for
// one and not the other shows a fault in how a program calls it.
#include "split_command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../../db-retire/command_line.h"
#include "../../launcher/command_line.h"

namespace {

using args = std::vector<std::u16string>;

// One row of the table, run through both splitters. `expected` includes argument 0, so only an
// empty line expects an empty list.
struct split_case {
  const char* name;
  // Built from a plain literal, which ends at its first NUL, so a line holding a NUL can't be a
  // row here and has its own test below.
  std::u16string line;
  args expected;
};

// Cases show as their names in test listings and failures.
void PrintTo(const split_case& c, std::ostream* out) { *out << c.name; }

class SplitCommandLine : public testing::TestWithParam<split_case> {};

TEST_P(SplitCommandLine, LauncherFollowsTheCRuntimeRules) {
  EXPECT_EQ(tesk::split_command_line(GetParam().line), GetParam().expected);
}

TEST_P(SplitCommandLine, DbRetireFollowsTheCRuntimeRules) {
  // Copies unit by unit with no encoding conversion, so unpaired surrogates reach the splitter
  // unchanged.
  const std::wstring line(GetParam().line.begin(), GetParam().line.end());
  // Each argument's NUL takes the room of a blank, and the last one needs the extra unit: "p a" is
  // 3 units and fills 4. The non-zero filler keeps a missing terminator from passing as a written
  // one.
  std::vector<wchar_t> storage(line.size() + 1, L'#');
  const wchar_t* arguments[16] = {};
  const size_t count = split_command_line(line.c_str(), storage.data(), arguments, 16);
  // Stops the test here if the count exceeds the array, since the loop below would then read past
  // its end.
  ASSERT_LE(count, 16u);
  args found;
  for (size_t i = 0; i < count; ++i) {
    // Reads up to the NUL, so this checks the terminators as well as the text.
    const std::wstring argument(arguments[i]);
    found.emplace_back(argument.begin(), argument.end());
  }
  EXPECT_EQ(found, GetParam().expected);
}

// Each row's name becomes part of a test name, so it must be unique and made of letters, digits
// and underscores. Lines carry C++ escaping on top of the command line's own. In
// doubled_quote_inside_group the splitter sees a"b"" c d: the first quote opens a group, the pair
// gives one literal quote and leaves the group open, so the blanks stay and one argument, ab" c d,
// results.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    testing::Values(
        split_case{"empty", u"", {}},
        split_case{"program_only", u"tesk.exe", {u"tesk.exe"}},
        split_case{"program_then_blanks", u"tool   ", {u"tool"}},
        split_case{"quoted_program_with_space", u"\"C:\\Program Files\\t.exe\" a",
                   {u"C:\\Program Files\\t.exe", u"a"}},
        split_case{"quoted_program_keeps_backslash", u"\"C:\\a b\\\" x", {u"C:\\a b\\", u"x"}},
        split_case{"program_backslash_quote_not_escaped", u"C:\\x\\\"y z\" w",
                   {u"C:\\x\\y z", u"w"}},
        split_case{"program_goes_on_after_its_closing_quote", u"\"C:\\a b\"c d",
                   {u"C:\\a bc", u"d"}},
        split_case{"program_option_glued_to_quote", u"\"tesk.exe\"--tesk-administrator-status",
                   {u"tesk.exe--tesk-administrator-status"}},
        split_case{"leading_blank_gives_empty_program", u" a", {u"", u"a"}},
        split_case{"trailing_blanks", u"p a \t ", {u"p", u"a"}},
        split_case{"blanks_separate", u"p a\tb  c", {u"p", u"a", u"b", u"c"}},
        split_case{"tabs_and_spaces", u"tool\ta.db \t --check", {u"tool", u"a.db", u"--check"}},
        split_case{"quotes_group", u"p \"a b\" c", {u"p", u"a b", u"c"}},
        split_case{"quoted_path", u"t \"C:\\my dir\\a.db\"", {u"t", u"C:\\my dir\\a.db"}},
        split_case{"quoted_part_inside", u"p a\"b c\"d", {u"p", u"ab cd"}},
        split_case{"empty_quoted", u"p \"\" x", {u"p", u"", u"x"}},
        split_case{"empty_quoted_last", u"t \"\"", {u"t", u""}},
        split_case{"escaped_quote", u"p a\\\"b", {u"p", u"a\"b"}},
        split_case{"even_backslashes_then_quote", u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
        split_case{"odd_backslashes_then_quote", u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        split_case{"backslashes_literal", u"p a\\\\b\\", {u"p", u"a\\\\b\\"}},
        split_case{"trailing_backslash", u"t C:\\trailing\\", {u"t", u"C:\\trailing\\"}},
        split_case{"quoted_trailing_backslash", u"t \"C:\\quoted\\\\\"", {u"t", u"C:\\quoted\\"}},
        split_case{"doubled_quote_inside_group", u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        split_case{"doubled_quote_whole", u"t \"a\"\"b\"", {u"t", u"a\"b"}},
        split_case{"unterminated_group", u"p \"a b", {u"p", u"a b"}},
        split_case{"newline_is_not_blank", u"p a\nb", {u"p", u"a\nb"}},
        split_case{"unpaired_surrogates_kept", u"p \xD800 a\xDC00z",
                   {u"p", u"\xD800", u"a\xDC00z"}},
        split_case{"option_case_kept", u"p --TESK-ADMINISTRATOR-STATUS",
                   {u"p", u"--TESK-ADMINISTRATOR-STATUS"}}),
    [](const testing::TestParamInfo<split_case>& info) { return std::string(info.param.name); });

// The launcher's line may hold a NUL (it is split by its length); it is an
// ordinary unit there.
TEST(SplitCommandLine, LauncherKeepsANulAsAUnit) {
  // The explicit 7 counts the NUL; without it the string would end at "p a". The expected argument
  // needs its 3 for the same reason.
  const std::u16string line(u"p a\0b c", 7);
  EXPECT_EQ(tesk::split_command_line(line), (args{u"p", std::u16string(u"a\0b", 3), u"c"}));
}

}  // namespace
