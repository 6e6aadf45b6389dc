// Splitting a Windows command line into arguments by the rules of Microsoft's
// C runtime, for both Windows programs (tesk and tesk-db-retire). Header only
// and free of the standard library and of allocation, because tesk-db-retire
// links no C runtime; the caller gives the storage.
//
// The rules:
// - argument 0, the program name, ends at the first space or tab outside
//   double quotes; each double quote in it turns the quoting on or off and is
//   dropped, and its backslashes are literal;
// - later arguments are separated by spaces and tabs, double quotes group,
//   2n backslashes before a double quote give n backslashes and a grouping
//   quote, 2n+1 give n backslashes and a literal quote, other backslashes are
//   literal, and "" inside a group gives one literal quote, the group going on;
// - blanks after the last argument make no argument; an empty line has none.
// Every other unit is an ordinary character, unpaired surrogates and NUL
// included.
#pragma once

#include <stddef.h>

namespace tesk::windows_command_line {

template <typename Unit>
inline bool is_blank(Unit c) {
  return c == Unit(' ') || c == Unit('\t');
}

// Copies argument 0 from `p` to `out`; returns where it ended.
template <typename Unit>
const Unit* copy_program_name(const Unit* p, const Unit* end, Unit*& out) {
  bool quoted = false;
  for (; p < end && (quoted || !is_blank(*p)); ++p) {
    if (*p == Unit('"')) {
      quoted = !quoted;
    } else {
      *out++ = *p;
    }
  }
  return p;
}

// Copies one later argument from `p` to `out`; returns where it ended.
template <typename Unit>
const Unit* copy_argument(const Unit* p, const Unit* end, Unit*& out) {
  bool quoted = false;
  while (p < end) {
    if (*p == Unit('\\')) {
      size_t backslashes = 0;
      for (; p < end && *p == Unit('\\'); ++p) ++backslashes;
      const bool before_quote = p < end && *p == Unit('"');
      for (size_t i = 0; i < (before_quote ? backslashes / 2 : backslashes); ++i) *out++ = Unit('\\');
      if (before_quote && backslashes % 2 == 1) {
        *out++ = Unit('"');
        ++p;
      }
    } else if (*p == Unit('"')) {
      if (quoted && p + 1 < end && p[1] == Unit('"')) {
        *out++ = Unit('"');
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else if (!quoted && is_blank(*p)) {
      break;
    } else {
      *out++ = *p++;
    }
  }
  return p;
}

// Splits the `length` units at `line`. Each argument is written into
// `storage`, which needs `length` + 1 units, followed by a NUL, and handed to
// `found(index, begin, units)`. Returns the number of arguments.
template <typename Unit, typename Found>
size_t split(const Unit* line, size_t length, Unit* storage, Found&& found) {
  const Unit* p = line;
  const Unit* const end = line + length;
  Unit* out = storage;
  if (p == end) return 0;
  size_t count = 0;
  for (;;) {
    Unit* const begin = out;
    p = count == 0 ? copy_program_name(p, end, out) : copy_argument(p, end, out);
    const size_t units = static_cast<size_t>(out - begin);
    *out++ = Unit('\0');
    found(count, static_cast<const Unit*>(begin), units);
    ++count;
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return count;
  }
}

}  // namespace tesk::windows_command_line
