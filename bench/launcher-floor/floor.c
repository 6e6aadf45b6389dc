/*
 * launcher-floor CHILD-COMMAND-LINE...: the least a launcher must do. It runs
 * the rest of its own command line as a child that inherits its standard
 * handles, waits for it and ends with its exit code. No C runtime: it enters at
 * floor_entry and imports kernel32 alone, so its start-up is Windows' own.
 * bench/launcher-startup sets tesk.exe beside it.
 */
#include <windows.h>

void floor_entry(void) {
  wchar_t *line = GetCommandLineW();
  int quoted = 0;
  while (*line && (quoted || (*line != L' ' && *line != L'\t'))) quoted ^= *line++ == L'"';
  while (*line == L' ' || *line == L'\t') ++line;
  STARTUPINFOW startup = {.cb = sizeof startup};
  PROCESS_INFORMATION child;
  DWORD code = 1;
  if (CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &code);
  }
  ExitProcess(code);
}
