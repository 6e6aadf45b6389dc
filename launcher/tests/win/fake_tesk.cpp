// fake-tesk: stands in for Tesk.exe and for a configured Node runtime. It
// writes one JSON line to standard output with its command line as received,
// the arguments as the system's splitter (CommandLineToArgvW) and the C
// runtime (wmain's argv) see them, its current directory and its whole
// environment. Controlled by its own environment:
//   FAKE_TESK_EXIT_CODE  the exit code to end with (decimal or 0x hex; 0)
//   FAKE_TESK_READ_STDIN when set, standard input is read to its end and
//                        reported as "stdin"
//   FAKE_TESK_STDERR     when set, this text and a LF go to standard error
//   FAKE_TESK_PARENT_MODULES when set, the full paths of the modules loaded in
//                        the parent process (the launcher, which waits for
//                        this child) are reported as "parentModules"
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>

#include "report.h"

namespace {

std::string argument_list(int count, wchar_t** values) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += json_string(values[i]);
  }
  return out + "]";
}

std::string system_split(const wchar_t* line) {
  int count = 0;
  wchar_t** values = CommandLineToArgvW(line, &count);
  if (values == nullptr) return "null";
  std::string out = argument_list(count, values);
  LocalFree(values);
  return out;
}

// The environment block as [name, value] pairs, in the block's order.
std::string environment() {
  wchar_t* block = GetEnvironmentStringsW();
  std::string out = "[";
  bool first = true;
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // A name may itself start with "=" (the per-drive current directories).
    const size_t equals = text.find(L'=', 1);
    if (!first) out += ',';
    first = false;
    out += "[" + json_string(text.substr(0, equals)) + "," +
           json_string(equals == std::wstring_view::npos ? L"" : text.substr(equals + 1)) + "]";
  }
  if (block) FreeEnvironmentStringsW(block);
  return out + "]";
}

std::string current_directory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return "null";
  std::wstring path(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, path.data());
  if (length == 0 || length >= needed) return "null";
  path.resize(length);
  return json_string(path);
}

std::string standard_input() {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  return json_bytes(bytes);
}

DWORD parent_process_id() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

// The parent's modules in the order the system lists them, or null.
std::string parent_modules() {
  const DWORD parent = parent_process_id();
  if (parent == 0) return "null";
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, parent);
  if (snapshot == INVALID_HANDLE_VALUE) return "null";
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::string out = "[";
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    if (out.size() > 1) out += ',';
    out += json_string(entry.szExePath);
  }
  CloseHandle(snapshot);
  return out + "]";
}

bool defined(const wchar_t* name, std::wstring* value = nullptr) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (value && length < 1024) value->assign(buffer, length);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* line = GetCommandLineW();
  std::string report = "{\"commandLine\":" + json_string(line) +
                       ",\"argv\":" + system_split(line) +
                       ",\"crtArgv\":" + argument_list(argc, argv) +
                       ",\"cwd\":" + current_directory() +
                       ",\"env\":" + environment();
  if (defined(L"FAKE_TESK_READ_STDIN")) report += ",\"stdin\":" + standard_input();
  if (defined(L"FAKE_TESK_PARENT_MODULES")) report += ",\"parentModules\":" + parent_modules();
  write_stdout(report + "}\n");

  std::wstring text;
  if (defined(L"FAKE_TESK_STDERR", &text)) {
    const std::string line_out(text.begin(), text.end());
    DWORD written = 0;
    const std::string with_feed = line_out + "\n";
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), with_feed.data(), static_cast<DWORD>(with_feed.size()),
              &written, nullptr);
  }
  std::wstring code;
  if (defined(L"FAKE_TESK_EXIT_CODE", &code)) ExitProcess(static_cast<UINT>(wcstoul(code.c_str(), nullptr, 0)));
  return 0;
}
