/*
 * Runs command lines through split_command_line and hands the resulting arguments and count to
 * classify_arguments, the same two steps the program takes at start. The first test pins the count
 * the splitter returns when it finds more arguments than it can store; the second relies on that
 * count to tell the modes apart.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The splitting rules have their one table in
// windows-command-line/tests/split_command_line_test.cpp.

TEST(CommandLine, CountsArgumentsBeyondTheCapacity) {
  const std::wstring line = L"t a b c d";
  std::vector<wchar_t> storage(line.size() + 1);
  const wchar_t* arguments[3] = {};
  // The count must not stop at the capacity: "t a.db --check x" would then give 3 and pass for a
  // valid check.
  EXPECT_EQ(split_command_line(line.c_str(), storage.data(), arguments, 3), 5u);
  EXPECT_EQ(std::wstring(arguments[2]), L"b");
}

struct ModeCase {
  const wchar_t* command_line;
  RetireMode mode;
  const wchar_t* path;
};

// "--check" is a switch only as the exact second argument after the program name; standing alone
// there, it is taken as the path.
TEST(CommandLine, ChoosesTheMode) {
  const ModeCase cases[] = {
      {L"t", RetireMode::usage, nullptr},
      {L"t a.db", RetireMode::retire, L"a.db"},
      {L"t a.db --check", RetireMode::check, L"a.db"},
      {L"t \"a b.db\" \"--check\"", RetireMode::check, L"a b.db"},
      {L"t --check", RetireMode::retire, L"--check"},
      {L"t --check a.db", RetireMode::usage, nullptr},
      {L"t a.db --CHECK", RetireMode::usage, nullptr},
      {L"t a.db --check-", RetireMode::usage, nullptr},
      {L"t a.db --chec", RetireMode::usage, nullptr},
      {L"t a.db --check x", RetireMode::usage, nullptr},
      {L"", RetireMode::usage, nullptr},
  };
  for (const ModeCase& c : cases) {
    const std::wstring line = c.command_line;
    std::vector<wchar_t> storage(line.size() + 1);
    const wchar_t* arguments[3] = {};
    const size_t count = split_command_line(line.c_str(), storage.data(), arguments, 3);
    const Invocation invocation = classify_arguments(arguments, count);
    EXPECT_EQ(invocation.mode, c.mode) << line.size();
    if (c.path != nullptr) {
      EXPECT_EQ(std::wstring(invocation.path), c.path);
    }
  }
}

}  // namespace
