/*
 * Splits a command line into arguments in the caller's storage, then picks the tool's mode from
 * their number and text.
 */
#include "command_line.h"

#include "split_command_line.h"

namespace {

size_t length_of(const wchar_t* s) {
  size_t n = 0;
  while (s[n] != L'\0') ++n;
  return n;
}

bool equals(const wchar_t* a, const wchar_t* b) {
  while (*a != L'\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

size_t split_command_line(const wchar_t* command_line, wchar_t* storage,
                          const wchar_t** arguments, size_t capacity) {
  return tesk::windows_command_line::split(
      command_line, length_of(command_line), storage,
      [&](size_t index, const wchar_t* begin, size_t) {
        // Arguments past the capacity are counted but not stored, so a count of 3 vouches for
        // arguments[2] only if capacity was at least 3.
        if (index < capacity) arguments[index] = begin;
      });
}

Invocation classify_arguments(const wchar_t* const* arguments, size_t count) {
  if (count == 2) return Invocation{RetireMode::retire, arguments[1]};
  if (count == 3 && equals(arguments[2], L"--check")) {
    return Invocation{RetireMode::check, arguments[1]};
  }
  return Invocation{};
}
