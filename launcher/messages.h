// The launcher's own words: every message it writes, as UTF-8 without the
// line feed, and the command-name rule. Paths are shown as text (an unpaired
// surrogate as U+FFFD); an error text has the form "{message} (os error {code})".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk {

// "{system message} (os error {code})", the system message without the line
// break and blanks that the system's message table ends it with.
std::string os_error_text(std::u16string_view system_message, unsigned long code);

std::string administrator_status_failure();
std::string start_failure(std::string_view error_text);
std::string tesk_exe_missing(std::u16string_view path);
std::string entrypoint_missing(std::u16string_view entry_path);
std::string config_unreadable(std::u16string_view config_path, std::string_view error_text);
std::string config_key_missing(std::u16string_view config_path, std::string_view key);
std::string runtime_missing(std::u16string_view path);
std::string set_variable_failure(std::u16string_view name, std::u16string_view value,
                                 std::string_view error_text);
std::string remove_variable_failure(std::u16string_view name, std::string_view error_text);
std::string batch_refusal(std::u16string_view program, std::u16string_view text);
std::string read_variable_failure(std::u16string_view name, std::string_view error_text);

// The error text of a configuration file whose bytes are not UTF-8.
inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// The value of TESK_CLI_COMMAND that the child sees in installed mode, from
// the inherited value: "tesk-ide" only for exactly that value, else "tesk".
std::u16string_view cli_command_name(const std::optional<std::u16string>& inherited);

}  // namespace tesk
