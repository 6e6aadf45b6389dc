/*
 * Builds the launcher's failure messages and picks the command name passed to the child. These
 * functions only return text; writing the line and ending the process are left to the caller.
 * os_error_text joins a system message to its code, and the functions that take error_text append
 * such a text unchanged after naming the step that failed. Paths are shown through quoted_path,
 * while variable names, values and refused batch text go through escaped_quoted.
 */
#include "messages.h"

#include "text.h"

namespace tesk {

namespace {

bool trailing_blank(char16_t c) { return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t'; }

std::string quoted_path(std::u16string_view path) { return "\"" + utf8_lossy(path) + "\""; }

}  // namespace

std::string os_error_text(std::u16string_view system_message, unsigned long code) {
  // The emptiness test must come first, as back() on an empty view is undefined. Only the end is
  // trimmed: "Access is denied.\r\n" with code 5 becomes "Access is denied. (os error 5)".
  while (!system_message.empty() && trailing_blank(system_message.back())) {
    system_message.remove_suffix(1);
  }
  return utf8_lossy(system_message) + " (os error " + std::to_string(code) + ")";
}

std::string administrator_status_failure() {
  return "Unable to query Windows administrator status";
}

std::string start_failure(std::string_view error_text) {
  return "Unable to start the Tesk CLI: " + std::string(error_text);
}

std::string batch_refusal(std::u16string_view program, std::u16string_view text) {
  // The refused text may itself hold a double quote or a line break, so it goes through
  // escaped_quoted rather than quoted_path.
  return start_failure("the runtime " + quoted_path(program) +
                       " is a batch file, and cmd.exe would read " + escaped_quoted(text) +
                       " as commands (it takes no %, !, double quote or line break)");
}

std::string tesk_exe_missing(std::u16string_view path) {
  return "Unable to locate Tesk.exe next to " + quoted_path(path);
}

std::string entrypoint_missing(std::u16string_view entry_path) {
  return "Unable to locate the Tesk CLI entrypoint at " + quoted_path(entry_path);
}

std::string config_unreadable(std::u16string_view config_path, std::string_view error_text) {
  return "Unable to read the Tesk CLI configuration at " + quoted_path(config_path) + ": " +
         std::string(error_text);
}

// Also covers a key whose lines all have empty values, since config_value skips those.
std::string config_key_missing(std::u16string_view config_path, std::string_view key) {
  return "The Tesk CLI configuration at " + quoted_path(config_path) + " has no " +
         std::string(key);
}

std::string runtime_missing(std::u16string_view path) {
  return "Unable to locate " + quoted_path(path) +
         "; reconnect to the Tesk server to refresh the CLI";
}

std::string set_variable_failure(std::u16string_view name, std::u16string_view value,
                                 std::string_view error_text) {
  return "failed to set environment variable `" + escaped_quoted(name) + "` to `" +
         escaped_quoted(value) + "`: " + std::string(error_text);
}

std::string remove_variable_failure(std::u16string_view name, std::string_view error_text) {
  return "failed to remove environment variable `" + escaped_quoted(name) + "`: " +
         std::string(error_text);
}

std::string read_variable_failure(std::u16string_view name, std::string_view error_text) {
  return "failed to read environment variable `" + escaped_quoted(name) + "`: " +
         std::string(error_text);
}

// Both results view string literals, so they outlive `inherited`, which run_installed passes as a
// temporary.
std::u16string_view cli_command_name(const std::optional<std::u16string>& inherited) {
  if (inherited && *inherited == u"tesk-ide") return u"tesk-ide";
  return u"tesk";
}

}  // namespace tesk
