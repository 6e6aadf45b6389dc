// Windows command lines: splitting one into arguments and building one from
// arguments, both by Microsoft's documented rules, on UTF-16 text that may hold
// unpaired surrogates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// The system refuses a command line of this many UTF-16 units or more, and an
// environment value of this many units or more: a Windows string counts its
// bytes in 16 bits, and the terminating NUL needs a unit of its own.
inline constexpr size_t system_string_limit = 32767;

// cmd.exe reads at most 8191 units of a command, and the system starts a
// batch file as cmd.exe /c "<its command line>": with the two quotes it adds,
// a batch runtime's command line holds at most 8189 units. cmd.exe cuts a
// longer one, and what it runs then is not the command the launcher built.
inline constexpr size_t cmd_exe_command_limit = 8191;
inline constexpr size_t longest_batch_command_line = cmd_exe_command_limit - 2;

// Splits a command line as the C runtime does: argument 0 (the program name)
// ends at the first space or tab outside double quotes, drops its quotes and
// takes no escapes; later arguments are separated by spaces and tabs,
// double quotes group, 2n backslashes before a double quote give n backslashes
// and a grouping quote, 2n+1 give n backslashes and a literal quote, other
// backslashes are literal, and "" inside a group is a literal quote.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// Appends `argument` so that split_command_line recovers it unchanged: an
// empty argument or one with a space or tab is enclosed in double quotes, a
// double quote gets a backslash, and backslashes before a double quote or
// before the closing quote are doubled.
void append_quoted_argument(std::u16string& line, std::u16string_view argument);

// The command line of a child: the program path in double quotes, then each
// argument after one space.
std::u16string child_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments);

// A runtime that is a batch file (its last name, without the trailing dots
// and spaces that the system drops, ends in ".bat" or ".cmd" in any letter
// case) is run by cmd.exe, which reads the command line by rules of its own:
// it expands %NAME% (and !NAME! with delayed expansion) even inside double
// quotes, takes & | < > ^ outside double quotes as syntax, knows no backslash
// escape of a double quote, and ends the command at a line break.
bool is_batch_file(std::u16string_view program);

// Whether cmd.exe would read some of `text` as syntax however it is quoted:
// it holds %, !, a double quote, CR, LF or NUL.
bool unsafe_for_batch(std::u16string_view text);

// The command line of a batch runtime, for texts that are not
// unsafe_for_batch: as child_command_line, but an argument that holds any
// character that cmd.exe treats specially outside double quotes is enclosed in
// double quotes too, so cmd.exe hands it on whole and the runtime's C runtime
// recovers it unchanged.
std::u16string batch_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments);

}  // namespace tesk
