// error-text CODE: writes the system's message for a Windows error code, as
// FormatMessageW gives it, to standard output as UTF-8.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const DWORD code = wcstoul(argv[1], nullptr, 10);
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) return 1;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
  char* text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text, bytes, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(bytes), &written, nullptr);
  HeapFree(GetProcessHeap(), 0, text);
  LocalFree(message);
  return 0;
}
