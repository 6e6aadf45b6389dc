/*
 * Checks the configuration lookup and the UTF-8 test on text held in memory, so no file is needed.
 * Each function has a table of named cases run by one parameterised test, and a separate test
 * covers a file that lacks some keys. The two functions are tested apart: lookup cases may hold
 * odd bytes without being validated, and the UTF-8 cases look up no key.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace tesk {
namespace {

using namespace std::string_literals;

struct lookup_case {
  const char* name;
  // A std::string rather than a char pointer, so that a text with a NUL inside keeps its full
  // length.
  std::string text;
  const char* key;
  // nullopt means that the lookup must find nothing, which differs from finding an empty value.
  std::optional<std::string> value;
};

// Cases show as their names in test listings and failures.
void PrintTo(const lookup_case& c, std::ostream* out) { *out << c.name; }

class ConfigValue : public testing::TestWithParam<lookup_case> {};

TEST_P(ConfigValue, GivesTheValueOfTheFirstQualifyingLine) {
  const auto& c = GetParam();
  const auto value = config_value(c.text, c.key);
  if (c.value) {
    // ASSERT rather than EXPECT, because the next line dereferences the value and must not run
    // without one.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::string(*value), *c.value);
  } else {
    // The streamed part is evaluated only when the check fails, that is, when there is a value to
    // show.
    EXPECT_FALSE(value.has_value()) << std::string(*value);
  }
}

// Every line ends in CR LF, so a value that kept its CR would fail the first three cases, one for
// each line position.
const std::string crlf_file =
    "node=C:\\node\\node.exe\r\ncli=C:\\cli\\index.js\r\nuser-data=C:\\Users\\me\\data\r\n";

// The CR cases follow from one rule: a single CR goes, and only before an LF. "node=a\r\r\n" is
// cut at the LF to "node=a\r\r", loses one CR and gives "a\r", while a final line without an LF
// keeps its CR. A byte order mark makes the first key three bytes longer than "node", so that line
// never matches, but a later plain line does. The NUL case needs the s suffix, without which the
// text would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigValue,
    testing::Values(
        lookup_case{"crlf_node", crlf_file, "node", "C:\\node\\node.exe"},
        lookup_case{"crlf_cli", crlf_file, "cli", "C:\\cli\\index.js"},
        lookup_case{"crlf_user_data", crlf_file, "user-data", "C:\\Users\\me\\data"},
        lookup_case{"lf_only", "cli=a\nnode=b\n", "node", "b"},
        lookup_case{"space_before_equals", "node =C:\\n.exe\n", "node", std::nullopt},
        lookup_case{"space_in_key_then_good_line", "node =x\nnode=y\n", "node", "y"},
        lookup_case{"value_keeps_later_equals", "node=a=b=c\n", "node", "a=b=c"},
        lookup_case{"empty_value_does_not_hide_later", "node=\nnode=C:\\n.exe\n", "node",
                    "C:\\n.exe"},
        lookup_case{"first_non_empty_wins", "node=first\nnode=second\n", "node", "first"},
        lookup_case{"key_case_matters", "Node=x\n", "node", std::nullopt},
        lookup_case{"byte_order_mark_is_part_of_key", "\xEF\xBB\xBFnode=x\n", "node",
                    std::nullopt},
        lookup_case{"byte_order_mark_only_first_line", "\xEF\xBB\xBFnode=x\nnode=y", "node", "y"},
        lookup_case{"final_line_keeps_cr", "node=a\nuser-data=C:\\d\r", "user-data", "C:\\d\r"},
        lookup_case{"final_line_without_lf", "node=a\ncli=b", "cli", "b"},
        lookup_case{"lone_cr_is_ordinary", "node=a\rcli=b\n", "node", "a\rcli=b"},
        lookup_case{"cr_cr_lf_drops_one", "node=a\r\r\n", "node", "a\r"},
        lookup_case{"value_keeps_blanks_and_quotes", "node= \"C:\\x y\" \t\n", "node",
                    " \"C:\\x y\" \t"},
        lookup_case{"line_without_equals_ignored", "just words\nnode=x\n", "node", "x"},
        lookup_case{"comment_line_ignored", "# node=commented\n", "node", std::nullopt},
        lookup_case{"other_keys_ignored", "nodes=x\nnod=y\n", "node", std::nullopt},
        lookup_case{"empty_text", "", "node", std::nullopt},
        lookup_case{"only_line_feeds", "\n\n\n", "node", std::nullopt},
        lookup_case{"nul_kept_in_value", "user-data=a\0b\n"s, "user-data", "a\0b"s},
        lookup_case{"key_with_trailing_tab", "node\t=x\n", "node", std::nullopt}),
    [](const testing::TestParamInfo<lookup_case>& info) { return std::string(info.param.name); });

// Each lookup stands alone: a missing key does not spoil the others, and it is for the caller to
// decide which keys are required.
TEST(ConfigValue, FileLackingCliAndUserDataStillHasNode) {
  const std::string text = "node=C:\\n.exe\n";
  EXPECT_TRUE(config_value(text, "node"));
  EXPECT_FALSE(config_value(text, "cli"));
  EXPECT_FALSE(config_value(text, "user-data"));
}

struct utf8_case {
  // Becomes part of the generated test name, under the same limits as in lookup_case.
  const char* name;
  std::string bytes;
  bool valid;
};

// Cases show as their names in test listings and failures.
void PrintTo(const utf8_case& c, std::ostream* out) { *out << c.name; }

class ValidUtf8 : public testing::TestWithParam<utf8_case> {};

TEST_P(ValidUtf8, AcceptsOnlyWellFormedText) {
  EXPECT_EQ(valid_utf8(GetParam().bytes), GetParam().valid);
}

// Several cases sit right at a bound of the second byte. F4 8F BF BF is U+10FFFF, the last code
// point, and F4 90 is one step too far; ED A0 80 would be the surrogate U+D800; E0 80 AF spells a
// slash in three bytes, with a second byte below A0. The "nul" case gives its length, since the
// literal alone would make an empty string. The last case shows that the whole text is judged, so
// a bad byte in a line that no lookup would use still fails.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ValidUtf8,
    testing::Values(utf8_case{"empty", "", true}, utf8_case{"ascii", "node=C:\\x\n", true},
                    utf8_case{"two_bytes", "\xC3\xA9", true},
                    utf8_case{"three_bytes", "\xE6\x97\xA5", true},
                    utf8_case{"four_bytes", "\xF0\x9F\x98\x80", true},
                    utf8_case{"highest_scalar", "\xF4\x8F\xBF\xBF", true},
                    utf8_case{"nul", std::string("\0", 1), true},
                    utf8_case{"lone_continuation", "\x80", false},
                    utf8_case{"overlong_slash", "\xC0\xAF", false},
                    utf8_case{"overlong_three", "\xE0\x80\xAF", false},
                    utf8_case{"overlong_four", "\xF0\x80\x80\xAF", false},
                    utf8_case{"surrogate", "\xED\xA0\x80", false},
                    utf8_case{"above_max", "\xF4\x90\x80\x80", false},
                    utf8_case{"f5_lead", "\xF5\x80\x80\x80", false},
                    utf8_case{"truncated_at_end", "node=\xE6\x97", false},
                    utf8_case{"bad_continuation", "\xE6\x41\xA5", false},
                    utf8_case{"latin1_in_ignored_line", "# caf\xE9\nnode=x\n", false}),
    [](const testing::TestParamInfo<utf8_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk
