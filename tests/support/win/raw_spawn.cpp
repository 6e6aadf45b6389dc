// raw-spawn: starts a program with a command line that may hold any UTF-16
// code units, unpaired surrogates included, which a command line built by Wine
// from Linux arguments cannot.
//
//   raw-spawn [--env NAME HEX]... [--unset NAME]... [--entry HEX]... PROGRAM HEX
//
// HEX is the text as UTF-16 code units, four hex digits each. --env sets a
// variable of raw-spawn (which the child inherits) to such a text, --unset
// removes one. --entry appends a whole "NAME=VALUE" entry to the environment
// block that the child gets, which can hold what SetEnvironmentVariableW
// cannot make: two spellings of one name, in any order. A HEX of the form
// @PATH is read from the file PATH (ASCII), for command lines longer than
// raw-spawn's own command line can be. raw-spawn shares its standard handles
// with the child, waits for it and ends with its exit code; 125 when the child
// cannot be started.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool decode_hex(const wchar_t* hex, std::wstring& text) {
  const size_t length = wcslen(hex);
  if (length % 4 != 0) return false;
  text.clear();
  for (size_t i = 0; i < length; i += 4) {
    wchar_t digits[5] = {hex[i], hex[i + 1], hex[i + 2], hex[i + 3], 0};
    wchar_t* end = nullptr;
    const unsigned long unit = wcstoul(digits, &end, 16);
    if (*end != 0) return false;
    text += static_cast<wchar_t>(unit);
  }
  return true;
}

bool read_ascii_file(const wchar_t* path, std::wstring& text) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text.clear();
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, chunk + got);
  CloseHandle(file);
  return true;
}

bool decode(const wchar_t* hex, std::wstring& text) {
  if (hex[0] != L'@') return decode_hex(hex, text);
  std::wstring content;
  return read_ascii_file(hex + 1, content) && decode_hex(content.c_str(), text);
}

int usage() {
  fputs("usage: raw-spawn [--env NAME HEX]... [--unset NAME]... [--entry HEX]... PROGRAM HEX\n",
        stderr);
  return 125;
}

// This process's environment block followed by `entries`, each ending with a
// NUL, and the block's closing NUL.
std::wstring environment_block(const std::wstring& entries) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; entry && *entry; entry += wcslen(entry) + 1) {
    block += entry;
    block += L'\0';
  }
  if (own) FreeEnvironmentStringsW(own);
  block += entries;
  block += L'\0';
  return block;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int at = 1;
  std::wstring entries;
  for (; at < argc; ++at) {
    const std::wstring option = argv[at];
    std::wstring value;
    if (option == L"--env" && at + 2 < argc && decode(argv[at + 2], value)) {
      SetEnvironmentVariableW(argv[at + 1], value.c_str());
      at += 2;
    } else if (option == L"--unset" && at + 1 < argc) {
      SetEnvironmentVariableW(argv[++at], nullptr);
    } else if (option == L"--entry" && at + 1 < argc && decode(argv[at + 1], value)) {
      entries += value;
      entries += L'\0';
      ++at;
    } else {
      break;
    }
  }
  std::wstring line;
  if (argc - at != 2 || !decode(argv[at + 1], line)) return usage();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  std::wstring block;
  if (!entries.empty()) block = environment_block(entries);
  if (!CreateProcessW(argv[at], line.data(), nullptr, nullptr, TRUE,
                      block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                      block.empty() ? nullptr : block.data(), nullptr, &startup, &child)) {
    fprintf(stderr, "raw-spawn: CreateProcessW failed with error %lu\n", GetLastError());
    return 125;
  }
  DWORD code = 125;
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ExitProcess(code);
}
