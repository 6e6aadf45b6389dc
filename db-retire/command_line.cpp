#include "command_line.h"

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

const wchar_t* skip_blanks(const wchar_t* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// The program name: double quotes group and are dropped, backslashes are literal.
const wchar_t* copy_program_name(const wchar_t* p, wchar_t*& out) {
  bool quoted = false;
  while (*p != L'\0' && (quoted || !is_blank(*p))) {
    if (*p == L'"') {
      quoted = !quoted;
    } else {
      *out++ = *p;
    }
    ++p;
  }
  *out++ = L'\0';
  return p;
}

const wchar_t* copy_argument(const wchar_t* p, wchar_t*& out) {
  bool quoted = false;
  for (;;) {
    size_t backslashes = 0;
    while (*p == L'\\') {
      ++backslashes;
      ++p;
    }
    bool literal = true;
    if (*p == L'"') {
      if (backslashes % 2 == 0) {
        if (quoted && p[1] == L'"') {
          ++p;  // "" inside a group: one literal quote, the group goes on
        } else {
          literal = false;
          quoted = !quoted;
        }
      }
      backslashes /= 2;
    }
    while (backslashes-- > 0) *out++ = L'\\';
    if (*p == L'\0' || (!quoted && is_blank(*p))) break;
    if (literal) *out++ = *p;
    ++p;
  }
  *out++ = L'\0';
  return p;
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
  const wchar_t* p = command_line;
  wchar_t* out = storage;
  size_t count = 0;
  if (*p == L'\0') return 0;
  const wchar_t* start = out;
  p = skip_blanks(copy_program_name(p, out));
  if (count < capacity) arguments[count] = start;
  ++count;
  while (*p != L'\0') {
    start = out;
    p = skip_blanks(copy_argument(p, out));
    if (count < capacity) arguments[count] = start;
    ++count;
  }
  return count;
}

Invocation classify_arguments(const wchar_t* const* arguments, size_t count) {
  if (count == 2) return Invocation{RetireMode::retire, arguments[1]};
  if (count == 3 && equals(arguments[2], L"--check")) {
    return Invocation{RetireMode::check, arguments[1]};
  }
  return Invocation{};
}
