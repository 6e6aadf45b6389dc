// tesk: the console command that runs the Tesk CLI. It finds the installed
// application (or the Node runtime named in tesk-launcher.cfg beside it),
// prepares the environment, runs the CLI entry script with the user's
// arguments and ends with the child's exit code. Argument 1
// "--tesk-administrator-status" asks instead whether the launcher runs elevated.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "config.h"
#include "exit_statuses.h"
#include "messages.h"
#include "paths.h"
#include "text.h"
#include "windows_platform.h"

namespace tesk {

namespace {

namespace win = windows;

using arguments = std::vector<std::u16string>;

[[noreturn]] void fail(const std::string& message) {
  win::write_error_line(message);
  win::end_process(exit_failure);
}

// The answer is the whole result of the query, so an answer that cannot be
// written ends the query with status 1 rather than 0.
[[noreturn]] void administrator_status() {
  const win::elevation answer = win::token_elevation();
  if (answer == win::elevation::unknown) fail(administrator_status_failure());
  const bool written = win::write_output_line(answer == win::elevation::elevated ? "true" : "false");
  win::end_process(written ? exit_ok : exit_failure);
}

// A start that Windows would refuse (a command line or a value too long) ends
// the launcher here as a failed start, before any child, so that every system
// fails it alike: Wine would cut the text and go on.
void check_fits_system(std::u16string_view text) {
  if (text.size() >= system_string_limit) fail(start_failure(win::error_text(win::string_too_long)));
}

// A batch runtime's command line that cmd.exe would cut fails the same way,
// before cmd.exe starts: what it would run is not the command built here
// (Wine's cmd.exe runs nothing, or crashes).
void check_fits_cmd_exe(std::u16string_view command_line) {
  if (command_line.size() > longest_batch_command_line) {
    fail(start_failure(win::error_text(win::string_too_long)));
  }
}

void set_variable(std::u16string_view name, std::u16string_view value) {
  check_fits_system(value);
  win::error_code error = 0;
  if (!win::set_variable(name, value, error)) {
    fail(set_variable_failure(name, value, win::error_text(error)));
  }
}

void remove_variable(std::u16string_view name) {
  win::error_code error = 0;
  if (!win::remove_variable(name, error)) {
    fail(remove_variable_failure(name, win::error_text(error)));
  }
}

// A variable's value, or nothing when it is not defined. A value too long to
// read whole ends the launcher: moving part of it would hand the child a value
// that nobody set.
std::optional<std::u16string> read_variable(std::u16string_view name) {
  std::optional<std::u16string> value;
  win::error_code error = 0;
  if (!win::get_variable(name, value, error)) {
    fail(read_variable_failure(name, win::error_text(error)));
  }
  return value;
}

// The inherited command name as text; a value too long to read is some other
// value than "tesk-ide" all the same.
std::optional<std::u16string> inherited_command_name() {
  std::optional<std::u16string> value;
  win::error_code error = 0;
  if (!win::get_variable(u"TESK_CLI_COMMAND", value, error)) return std::u16string();
  return value;
}

// Moves a variable's value to another name; when the source is not defined,
// the target is removed so that no stale value reaches the child.
void move_variable(std::u16string_view source, std::u16string_view target) {
  const std::optional<std::u16string> value = read_variable(source);
  if (value) {
    remove_variable(source);
    set_variable(target, *value);
  } else {
    remove_variable(target);
  }
}

// A batch runtime runs under cmd.exe, which would read %, !, a double quote or
// a line break in any argument as syntax, however quoted, and cuts a command
// line past its limit: such a run is refused before anything starts.
std::u16string checked_batch_command_line(std::u16string_view program, const arguments& args) {
  if (unsafe_for_batch(program)) fail(batch_refusal(program, program));
  for (const auto& argument : args) {
    if (unsafe_for_batch(argument)) fail(batch_refusal(program, argument));
  }
  std::u16string command_line = batch_command_line(program, args);
  check_fits_cmd_exe(command_line);
  return command_line;
}

// Runs `program` with `entry` and the launcher's arguments 1 to n, and ends
// with the child's exit code.
[[noreturn]] void run_cli(std::u16string_view program, std::u16string_view entry,
                          const arguments& args) {
  arguments child_args{std::u16string(entry)};
  if (args.size() > 1) child_args.insert(child_args.end(), args.begin() + 1, args.end());
  const std::u16string command_line = is_batch_file(program)
                                          ? checked_batch_command_line(program, child_args)
                                          : child_command_line(program, child_args);
  check_fits_system(command_line);
  unsigned long exit_code = 0;
  win::error_code error = 0;
  if (!win::run_child(program, command_line, exit_code, error)) {
    fail(start_failure(win::error_text(error)));
  }
  win::end_process(exit_code);
}

[[noreturn]] void run_installed(const std::u16string& executable, const arguments& args) {
  const auto launcher_dir = parent_path(executable);
  const auto resources = launcher_dir ? parent_path(*launcher_dir) : std::nullopt;
  if (!resources) fail(tesk_exe_missing(executable));
  const auto application = parent_path(*resources);
  const std::u16string tesk_exe = application ? join_path(*application, u"Tesk.exe") : u"";
  if (!application || !win::names_file(tesk_exe)) fail(tesk_exe_missing(*resources));

  std::u16string entry = *resources;
  for (const auto name : {u"app.asar.unpacked", u"out", u"cli", u"index.js"}) {
    entry = join_path(entry, name);
  }
  if (!win::names_file(entry)) fail(entrypoint_missing(entry));

  move_variable(u"NODE_OPTIONS", u"TESK_NODE_OPTIONS");
  move_variable(u"NODE_REPL_EXTERNAL_MODULE", u"TESK_NODE_REPL_EXTERNAL_MODULE");
  set_variable(u"ELECTRON_RUN_AS_NODE", u"1");
  set_variable(u"TESK_WINDOWS_PACKAGED_CLI_LAUNCHER", u"1");
  set_variable(u"TESK_CLI_COMMAND", cli_command_name(inherited_command_name()));
  run_cli(tesk_exe, entry, args);
}

// The whole configuration file as text, or the end of the launcher.
std::string read_config(const std::u16string& path) {
  std::string text;
  win::error_code error = 0;
  if (!win::read_file(path, text, error)) fail(config_unreadable(path, win::error_text(error)));
  if (!valid_utf8(text)) fail(config_unreadable(path, invalid_utf8_text));
  return text;
}

std::u16string config_entry(const std::u16string& path, std::string_view text, std::string_view key) {
  const auto value = config_value(text, key);
  if (!value) fail(config_key_missing(path, key));
  return *utf16_from_utf8(*value);  // the whole text is well-formed UTF-8
}

[[noreturn]] void run_configured(const std::u16string& config_path, const arguments& args) {
  const std::string text = read_config(config_path);
  const std::u16string node = config_entry(config_path, text, "node");
  const std::u16string cli = config_entry(config_path, text, "cli");
  const std::u16string user_data = config_entry(config_path, text, "user-data");
  for (const auto& path : {node, cli}) {
    if (!win::names_file(path)) fail(runtime_missing(path));
  }

  set_variable(u"TESK_USER_DATA_PATH", user_data);
  remove_variable(u"NODE_OPTIONS");
  remove_variable(u"NODE_REPL_EXTERNAL_MODULE");
  remove_variable(u"ELECTRON_RUN_AS_NODE");
  remove_variable(u"TESK_WINDOWS_PACKAGED_CLI_LAUNCHER");
  run_cli(node, cli, args);
}

}  // namespace

[[noreturn]] void launch() {
  const arguments args = split_command_line(windows::command_line());
  if (args.size() > 1 && args[1] == u"--tesk-administrator-status") administrator_status();

  std::u16string executable;
  windows::error_code error = 0;
  if (!windows::module_path(executable, error)) fail(start_failure(windows::error_text(error)));

  // A configuration file beside the launcher selects the configured mode.
  if (const auto launcher_dir = parent_path(executable)) {
    const std::u16string config_path = join_path(*launcher_dir, u"tesk-launcher.cfg");
    if (windows::names_file(config_path)) run_configured(config_path, args);
  }
  run_installed(executable, args);
}

}  // namespace tesk

// The launcher links no C runtime: the system enters here, and every ending
// is ExitProcess.
extern "C" [[noreturn]] void tesk_entry() { tesk::launch(); }
