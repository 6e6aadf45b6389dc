/*
 * Checks the launcher's text conversions, path splitting and joining, message wording and
 * command-name choice against exact expected values. The tests call free functions directly and
 * share no state, so they can run in any order. Path splitting is driven by a table whose rows
 * each become a separately named test. Expected UTF-8 outside ASCII is spelled as raw bytes, so
 * the encoding of the source file cannot change what is compared.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

#include "messages.h"
#include "paths.h"
#include "text.h"

namespace tesk {
namespace {

using namespace std::string_literals;

TEST(Utf8Lossy, ReplacesUnpairedSurrogatesOnly) {
  EXPECT_EQ(utf8_lossy(u"C:\\T\x00EBsk"), "C:\\T\xC3\xABsk");
  // A high surrogate followed by a low one is a single code point: D83D DE00 is U+1F600, hence one
  // four-byte sequence and no replacement character.
  EXPECT_EQ(utf8_lossy(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_lossy(u"a\xD800z"), "a\xEF\xBF\xBDz");
  // In the reverse order the two halves do not pair, so each is replaced on its own.
  EXPECT_EQ(utf8_lossy(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy(u"\xD800"), "\xEF\xBF\xBD");
}

TEST(Utf16FromUtf8, DecodesWellFormedTextAndRejectsTheRest) {
  EXPECT_EQ(utf16_from_utf8("C:\\\xE6\x97\xA5\xF0\x9F\x98\x80"), u"C:\\\x65E5\xD83D\xDE00");
  // The s suffix keeps the embedded NUL in both strings; a plain literal would end at "a" when
  // converted. NUL is ordinary text to this conversion.
  EXPECT_EQ(utf16_from_utf8("a\0b"s), u"a\0b"s);
  // These bytes have the shape of a three-byte sequence but would decode to U+D800, a surrogate,
  // which well-formed UTF-8 may not encode.
  EXPECT_EQ(utf16_from_utf8("\xED\xA0\x80"), std::nullopt);
}

TEST(EscapedQuoted, ShowsNamesAndValuesWithBackslashEscapes) {
  EXPECT_EQ(escaped_quoted(u"TESK_USER_DATA_PATH"), "\"TESK_USER_DATA_PATH\"");
  EXPECT_EQ(escaped_quoted(u"a\0b"s), "\"a\\0b\"");
  EXPECT_EQ(escaped_quoted(u"q\"\\\t\r\n"), "\"q\\\"\\\\\\t\\r\\n\"");
  EXPECT_EQ(escaped_quoted(u"\x01\x7F"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(escaped_quoted(u"\xD800\x00E9"), "\"\\u{d800}\xC3\xA9\"");
}

struct parent_case {
  const char* name;
  std::u16string path;
  // Empty when the path has no parent, which differs from a present but empty string: "C:\" gives
  // the former, "t.exe" the latter.
  std::optional<std::u16string> parent;
};

// Cases show as their names in test listings and failures.
void PrintTo(const parent_case& c, std::ostream* out) { *out << c.name; }

class ParentPath : public testing::TestWithParam<parent_case> {};

TEST_P(ParentPath, DropsTheLastComponent) {
  EXPECT_EQ(parent_path(GetParam().path), GetParam().parent);
}

// A parent that is a root keeps its trailing separator ("C:\tesk.exe" gives "C:\"), while any
// other parent loses it, doubled separators included. Drive, share, verbatim and device prefixes
// count as part of the root and are not split. The lambda turns each row's name into the test's
// suffix, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParentPath,
    testing::Values(parent_case{"bin_exe", u"C:\\bin\\tesk.exe", u"C:\\bin"},
                    parent_case{"bin", u"C:\\bin", u"C:\\"}, parent_case{"root_file", u"C:\\tesk.exe", u"C:\\"},
                    parent_case{"drive_root", u"C:\\", std::nullopt}, parent_case{"bare_drive", u"C:", std::nullopt},
                    parent_case{"doubled_separator", u"C:\\a\\\\b", u"C:\\a"}, parent_case{"trailing_separator", u"C:\\a\\b\\", u"C:\\a"},
                    parent_case{"forward_slashes", u"C:/a/b", u"C:/a"},
                    parent_case{"share_file", u"\\\\server\\share\\tesk.exe", u"\\\\server\\share\\"},
                    parent_case{"share_root", u"\\\\server\\share\\", std::nullopt},
                    parent_case{"share", u"\\\\server\\share", std::nullopt},
                    parent_case{"verbatim_file", u"\\\\?\\C:\\x\\tesk.exe", u"\\\\?\\C:\\x"},
                    parent_case{"verbatim_dir", u"\\\\?\\C:\\x", u"\\\\?\\C:\\"},
                    parent_case{"verbatim_root", u"\\\\?\\C:\\", std::nullopt},
                    parent_case{"verbatim_unc_file", u"\\\\?\\UNC\\server\\share\\t.exe", u"\\\\?\\UNC\\server\\share\\"},
                    parent_case{"verbatim_unc", u"\\\\?\\UNC\\server\\share", std::nullopt},
                    parent_case{"device", u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\"},
                    parent_case{"unpaired_surrogate", u"Z:\\d\xD800\\t.exe", u"Z:\\d\xD800"},
                    parent_case{"rooted_file", u"\\t.exe", u"\\"}, parent_case{"relative_file", u"t.exe", u""}),
    [](const testing::TestParamInfo<parent_case>& info) { return std::string(info.param.name); });

TEST(JoinPath, AddsOneSeparatorWhereNeeded) {
  EXPECT_EQ(join_path(u"C:\\bin", u"tesk-launcher.cfg"), u"C:\\bin\\tesk-launcher.cfg");
  EXPECT_EQ(join_path(u"C:\\", u"Tesk.exe"), u"C:\\Tesk.exe");
  // An empty directory adds no separator. This fits the empty parent of a bare file name: the
  // joined path stays relative instead of becoming "\x".
  EXPECT_EQ(join_path(u"", u"x"), u"x");
}

TEST(Messages, AreTheLaunchersOwnWords) {
  // Paths in these messages are quoted but not escaped, so the backslash stays single. The
  // environment variable messages further down do escape, which is why a NUL in a value appears
  // there as \0.
  EXPECT_EQ(tesk_exe_missing(u"C:\\"), "Unable to locate Tesk.exe next to \"C:\\\"");
  EXPECT_EQ(entrypoint_missing(u"R\\i\xD800.js"),
            "Unable to locate the Tesk CLI entrypoint at \"R\\i\xEF\xBF\xBD.js\"");
  EXPECT_EQ(config_unreadable(u"L\\tesk-launcher.cfg", invalid_utf8_text),
            "Unable to read the Tesk CLI configuration at \"L\\tesk-launcher.cfg\": stream did not "
            "contain valid UTF-8");
  EXPECT_EQ(config_key_missing(u"L\\c", "user-data"),
            "The Tesk CLI configuration at \"L\\c\" has no user-data");
  EXPECT_EQ(runtime_missing(u"C:\\n.exe"),
            "Unable to locate \"C:\\n.exe\"; reconnect to the Tesk server to refresh the CLI");
  EXPECT_EQ(start_failure("x (os error 2)"), "Unable to start the Tesk CLI: x (os error 2)");
  EXPECT_EQ(administrator_status_failure(), "Unable to query Windows administrator status");
  EXPECT_EQ(set_variable_failure(u"TESK_USER_DATA_PATH", u"a\0b"s, "e (os error 87)"),
            "failed to set environment variable `\"TESK_USER_DATA_PATH\"` to `\"a\\0b\"`: e (os error 87)");
  EXPECT_EQ(remove_variable_failure(u"NODE_OPTIONS", "e (os error 5)"),
            "failed to remove environment variable `\"NODE_OPTIONS\"`: e (os error 5)");
  EXPECT_EQ(read_variable_failure(u"NODE_OPTIONS", "e (os error 122)"),
            "failed to read environment variable `\"NODE_OPTIONS\"`: e (os error 122)");
}

TEST(OsErrorText, TrimsTheMessageTablesLineBreak) {
  // Both CR LF and a lone LF are trimmed before the code is appended, so the suffix stays on the
  // same line as the message.
  EXPECT_EQ(os_error_text(u"The system cannot find the file specified.\r\n", 2),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(os_error_text(u"Sharing violation.\n", 32), "Sharing violation. (os error 32)");
}

TEST(CliCommandName, OnlyTheExactWordSurvives) {
  EXPECT_EQ(cli_command_name(u"tesk-ide"), u"tesk-ide");
  // The list holds pointers to literals of different lengths, hence the explicit string conversion
  // below. Case, a trailing space and an unpaired surrogate each break the match, and the streamed
  // text tells which input failed.
  for (const auto& other : {u"TESK-IDE", u"tesk-ide ", u"tesk", u"", u"Tesk-ide", u"tesk-id\xD800"}) {
    EXPECT_EQ(cli_command_name(std::u16string(other)), u"tesk") << utf8_lossy(other);
  }
  EXPECT_EQ(cli_command_name(std::nullopt), u"tesk");
}

}  // namespace
}  // namespace tesk
