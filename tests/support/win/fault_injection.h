// Fault injection for the test builds of the Windows programs. Each program's
// one wrapper file asks, before each system call it wraps, whether that call is
// to fail; a test build answers from the environment, the shipped build never
// includes this header (its INJECTED_FAILURE is the constant false).
//
//   TESK_FAULT=NAME:N:ERROR    the Nth wrapped call named NAME (or the Nth
//                              wrapped call of any name, for NAME "*") fails
//                              with ERROR: a decimal code or one of the names
//                              in error_names below
//   TESK_FAULT_LOG=PATH        when the fault strikes, the name of the failed
//                              call and a line feed are appended to PATH
//   TESK_FAULT_CALLS=PATH      an argument that a wrapper passes through
//                              RECORDED_ARGUMENT (build_hooks.h) appends
//                              "NAME ARGUMENT=0xVALUE" and a line feed to PATH
//
// The failed call is not made; the wrapper returns the call's failure value
// and GetLastError gives ERROR. At most one call fails per run. The plan is
// read once, at the first wrapped call, with calls that are never wrapped
// themselves, and the code needs no C runtime (tesk-db-retire links none).
#pragma once

#include <windows.h>

namespace tesk::fault {

struct error_name {
  const char* name;
  DWORD code;
};

inline constexpr error_name error_names[] = {
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE},
    {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
    {"ERROR_ENVVAR_NOT_FOUND", ERROR_ENVVAR_NOT_FOUND},
    {"ERROR_FILENAME_EXCED_RANGE", ERROR_FILENAME_EXCED_RANGE},
    {"ERROR_NO_DATA", ERROR_NO_DATA},
    {"ERROR_MORE_DATA", ERROR_MORE_DATA},
    {"ERROR_UNRECOGNIZED_VOLUME", ERROR_UNRECOGNIZED_VOLUME},
};

struct plan {
  bool read = false;
  bool active = false;
  bool struck = false;
  char name[64] = {};
  unsigned long occurrence = 0;
  unsigned long seen = 0;
  DWORD error = 0;
};

inline plan the_plan;

inline bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Parses "NAME:N:ERROR" (ASCII) into `p`; false when it is not of that form.
inline bool parse_plan(const wchar_t* text, plan& p) {
  size_t at = 0;
  size_t length = 0;
  for (; text[at] != L':'; ++at) {
    if (text[at] == L'\0' || text[at] > 0x7e || length + 1 >= sizeof p.name) return false;
    p.name[length++] = static_cast<char>(text[at]);
  }
  p.name[length] = '\0';
  if (length == 0) return false;
  ++at;
  unsigned long occurrence = 0;
  for (; text[at] >= L'0' && text[at] <= L'9'; ++at) {
    if (occurrence > 100000000) return false;
    occurrence = occurrence * 10 + static_cast<unsigned long>(text[at] - L'0');
  }
  if (occurrence == 0 || text[at] != L':') return false;
  ++at;
  char error[64] = {};
  size_t error_length = 0;
  for (; text[at] != L'\0'; ++at) {
    if (text[at] > 0x7e || error_length + 1 >= sizeof error) return false;
    error[error_length++] = static_cast<char>(text[at]);
  }
  if (error_length == 0) return false;
  DWORD code = 0;
  bool numeric = true;
  for (size_t i = 0; i < error_length; ++i) {
    if (error[i] < '0' || error[i] > '9') numeric = false;
    else code = code * 10 + static_cast<DWORD>(error[i] - '0');
  }
  if (!numeric) {
    bool known = false;
    for (const error_name& e : error_names) {
      if (same_text(e.name, error)) {
        code = e.code;
        known = true;
      }
    }
    if (!known) return false;
  }
  p.occurrence = occurrence;
  p.error = code;
  return true;
}

inline void read_plan(plan& p) {
  p.read = true;
  static wchar_t text[256];
  const DWORD length = GetEnvironmentVariableW(L"TESK_FAULT", text, 256);
  if (length == 0 || length >= 256) return;
  p.active = parse_plan(text, p);
}

// Appends `length` bytes of `line` to the file that `variable` names, if it is set.
inline void append_to_log(const wchar_t* variable, const char* line, DWORD length) {
  static wchar_t path[32768];
  const DWORD path_length = GetEnvironmentVariableW(variable, path, 32767);
  if (path_length == 0 || path_length >= 32767) return;
  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, length, &written, nullptr);
  CloseHandle(log);
}

// Copies `text` to `line` from `at` on, within `size` bytes; returns the end.
inline DWORD append_text(char* line, DWORD at, DWORD size, const char* text) {
  while (*text != '\0' && at < size) line[at++] = *text++;
  return at;
}

// Appends the failed call's name to TESK_FAULT_LOG, if it is set.
inline void log_strike(const char* call) {
  char line[80];
  DWORD n = append_text(line, 0, sizeof line - 1, call);
  line[n++] = '\n';
  append_to_log(L"TESK_FAULT_LOG", line, n);
}

// Appends "CALL ARGUMENT=0xVALUE" to TESK_FAULT_CALLS, if it is set, and
// gives the value back for the call.
inline unsigned long record_argument(const char* call, const char* argument, unsigned long value) {
  char line[160];
  const DWORD room = sizeof line - 12;  // "=0x", eight digits, the line feed
  DWORD n = append_text(line, 0, room, call);
  n = append_text(line, n, room, " ");
  n = append_text(line, n, room, argument);
  n = append_text(line, n, sizeof line, "=0x");
  for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(value >> shift) & 0xf];
  line[n++] = '\n';
  append_to_log(L"TESK_FAULT_CALLS", line, n);
  return value;
}

// True when this call of `call` is the one to fail; GetLastError then gives
// the planned error.
inline bool injected(const char* call) {
  plan& p = the_plan;
  if (!p.read) read_plan(p);
  if (!p.active || p.struck) return false;
  if (!(p.name[0] == '*' && p.name[1] == '\0') && !same_text(p.name, call)) return false;
  if (++p.seen != p.occurrence) return false;
  p.struck = true;
  log_strike(call);
  SetLastError(p.error);
  return true;
}

}  // namespace tesk::fault

#define INJECTED_FAILURE(call) ::tesk::fault::injected(call)
#define RECORDED_ARGUMENT(call, argument, value) \
  ::tesk::fault::record_argument(call, argument, static_cast<unsigned long>(value))
