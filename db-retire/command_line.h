// The tool's command line: the program name, the database path P and, in check
// mode, "--check" as the second argument.
#pragma once

#include <stddef.h>

// Splits a Windows command line (as GetCommandLineW gives it) into arguments by
// the rules of the Microsoft C runtime: the program name ends at the first blank
// outside double quotes, each double quote in it turning the quoting on or off
// and being dropped, its backslashes literal; later arguments are separated by
// blanks, double quotes group, 2n backslashes before a double quote give n
// backslashes and a grouping quote, 2n+1 give n and a literal quote, and two
// double quotes inside a group give one literal quote.
//
// The arguments are written into `storage`, each ending with NUL, and pointers
// to them into `arguments`. `storage` needs as many units as the command line
// plus one (no argument is longer than its text, and each gains one NUL in
// place of at least one separator or the end). Returns the number of arguments
// found; at most `capacity` pointers are stored, the count goes on.
size_t split_command_line(const wchar_t* command_line, wchar_t* storage,
                          const wchar_t** arguments, size_t capacity);

enum class RetireMode {
  usage,   // wrong command line: no action, status 2
  retire,  // P alone
  check,   // P, then "--check"
};

struct Invocation {
  RetireMode mode = RetireMode::usage;
  const wchar_t* path = nullptr;
};

// Decides the mode from the split arguments (argument 0 being the program).
Invocation classify_arguments(const wchar_t* const* arguments, size_t count);
