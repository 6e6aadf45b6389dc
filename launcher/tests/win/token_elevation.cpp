// token-elevation: writes "elevated" or "limited" and a LF, as the system
// answers TokenElevation for this process's token (which a program started by
// the same parent shares), so that a test knows which answer the launcher's
// administrator-status query owes. Exits 1 when the token cannot be read.
#include <windows.h>

int wmain() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length);
  CloseHandle(token);
  if (!read || length != sizeof elevation) return 1;
  const char* answer = elevation.TokenIsElevated ? "elevated\n" : "limited\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer, lstrlenA(answer), &written, nullptr);
  return 0;
}
