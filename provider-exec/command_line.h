// The two command forms of tesk-provider-exec and their grammar:
//   --process-row <pid>
//   --cli-input-fd7 <stdin-end delay ms> <SIGTERM grace ms> session|one-shot
//       stdin-end|stdin-end-and-sigterm -- <command> [arguments...]
#pragma once

#include <cstdint>

inline constexpr uint32_t max_stdin_end_delay_ms = 1000;
inline constexpr uint32_t max_term_grace_ms = 3000;

// The supervised form, once its words are checked.
struct supervised_command {
  uint32_t stdin_end_delay_ms;
  uint32_t term_grace_ms;
  int32_t session_mode;    // 1: "session", 0: "one-shot"
  int32_t stdin_end_mode;  // 1: "stdin-end", 0: "stdin-end-and-sigterm"
  char *const *command;    // the command and its arguments, NULL-terminated
};

// The pid of --process-row: 1..2147483647 in decimal, no sign, space or
// leading zero.
bool parse_row_pid(const char *text, int32_t *pid);

// One or more decimal digits, "0" only as the whole text, not above `bound`.
// Each digit is checked against the bound before it is taken, so no text is
// long enough to overflow.
bool parse_bounded_number(const char *text, uint32_t bound, uint32_t *value);

// Checks positions 1 to 7 of the supervised form (argv[0] is the program) in
// order and fills `out`; false at the first word that does not belong there.
// argc must be at least 8.
bool parse_supervised_form(int argc, char *const *argv, supervised_command *out);
