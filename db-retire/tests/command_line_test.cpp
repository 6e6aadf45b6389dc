#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split(const std::wstring& command_line) {
  std::vector<wchar_t> storage(command_line.size() + 1, L'#');
  const wchar_t* arguments[16] = {};
  const size_t count = split_command_line(command_line.c_str(), storage.data(), arguments, 16);
  std::vector<std::wstring> result;
  for (size_t i = 0; i < count && i < 16; ++i) result.emplace_back(arguments[i]);
  EXPECT_LE(count, 16u);
  return result;
}

struct SplitCase {
  const wchar_t* command_line;
  std::vector<std::wstring> arguments;
};

TEST(CommandLine, SplitsByTheRulesOfTheCRuntime) {
  const SplitCase cases[] = {
      {L"", {}},
      {L"tool", {L"tool"}},
      {L"tool   ", {L"tool"}},
      {L"tool a.db", {L"tool", L"a.db"}},
      {L"tool\ta.db \t --check", {L"tool", L"a.db", L"--check"}},
      {L"\"C:\\Program Files\\t.exe\" a", {L"C:\\Program Files\\t.exe", L"a"}},
      {L"C:\\dir\\t.exe a", {L"C:\\dir\\t.exe", L"a"}},
      {L"t \"C:\\my dir\\a.db\"", {L"t", L"C:\\my dir\\a.db"}},
      {L"t C:\\dir\\a.db", {L"t", L"C:\\dir\\a.db"}},
      {L"t a\\\\\"b c\"", {L"t", L"a\\b c"}},
      {L"t a\\\"b", {L"t", L"a\"b"}},
      {L"t a\\\\\\\"b", {L"t", L"a\\\"b"}},
      {L"t \"a\"\"b\"", {L"t", L"a\"b"}},
      {L"t \"\"", {L"t", L""}},
      {L"t \"\" x", {L"t", L"", L"x"}},
      {L"t \"unterminated arg", {L"t", L"unterminated arg"}},
      {L"t C:\\trailing\\", {L"t", L"C:\\trailing\\"}},
      {L"t \"C:\\quoted\\\\\"", {L"t", L"C:\\quoted\\"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.command_line), c.arguments) << std::wstring(c.command_line).size();
  }
}

TEST(CommandLine, CountsArgumentsBeyondTheCapacity) {
  const std::wstring line = L"t a b c d";
  std::vector<wchar_t> storage(line.size() + 1);
  const wchar_t* arguments[3] = {};
  EXPECT_EQ(split_command_line(line.c_str(), storage.data(), arguments, 3), 5u);
  EXPECT_EQ(std::wstring(arguments[2]), L"b");
}

struct ModeCase {
  const wchar_t* command_line;
  RetireMode mode;
  const wchar_t* path;
};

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
