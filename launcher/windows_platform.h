// The Windows calls of the launcher, each wrapped once with the checks it
// needs. Strings cross this boundary as UTF-16 (std::u16string); failures come
// back as the Windows error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk::windows {

using error_code = unsigned long;

// ERROR_FILENAME_EXCED_RANGE, what the system answers a string longer than it
// can take.
inline constexpr error_code string_too_long = 206;

// The process's command line as the system gives it.
std::u16string command_line();

// The full path of the launcher's own executable (GetModuleFileNameW).
bool module_path(std::u16string& path, error_code& error);

// Whether `path` names an existing object that is not a directory, judged
// after following links. Any failure, or a NUL in the path, counts as no.
bool names_file(std::u16string_view path);

// Reads the whole file at `path`.
bool read_file(std::u16string_view path, std::string& bytes, error_code& error);

// An environment variable of this process: nothing when it is not defined;
// a defined empty variable gives an empty string. Fails with
// ERROR_INSUFFICIENT_BUFFER for a value longer than the environment can hold
// (32767 units), which is defined but cannot be read whole.
bool get_variable(std::u16string_view name, std::optional<std::u16string>& value,
                  error_code& error);
bool set_variable(std::u16string_view name, std::u16string_view value, error_code& error);
bool remove_variable(std::u16string_view name, error_code& error);

enum class elevation { elevated, not_elevated, unknown };
// TokenElevation of this process's token.
elevation token_elevation();

// Starts `program` with `command_line`, sharing this process's standard
// handles, console, environment and current directory, and waits for it.
// Fails when the child cannot be started or its end cannot be observed; the
// child is left running then.
bool run_child(std::u16string_view program, std::u16string_view command_line,
               unsigned long& exit_code, error_code& error);

// The error text of a Windows error code: "{system message} (os error {code})".
std::string error_text(error_code code);

// Writes one line (the text and a line feed) to standard output or standard
// error: UTF-8 when the stream is not a console, the same characters on one.
// False when the stream is missing or the line could not be written whole.
bool write_output_line(std::string_view utf8);
bool write_error_line(std::string_view utf8);

// Ends the process with the full 32-bit exit code.
[[noreturn]] void end_process(unsigned long code);

}  // namespace tesk::windows
