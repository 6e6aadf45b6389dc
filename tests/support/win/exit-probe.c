/*
 * exit-probe STATUS-FILE COMMAND-LINE...
 *
 * Runs the rest of its own command line, unchanged, as a child process that
 * shares the probe's standard handles, waits for it, and writes the child's exit
 * code to STATUS-FILE as a decimal number. A Linux parent of Wine sees only the
 * low 8 bits of a Windows exit status; GetExitCodeProcess sees all 32.
 *
 * The probe exits 0 when the status file was written, 125 otherwise.
 */
#include <windows.h>
#include <stdio.h>

static const wchar_t *skip_blanks(const wchar_t *p) {
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

/* Argument 0 follows its own rule: quotes group, backslashes are literal. */
static const wchar_t *skip_program_name(const wchar_t *p) {
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return skip_blanks(p);
}

/* Later arguments: backslashes escape a double quote when there is an odd
 * number of them before it; an unescaped double quote toggles grouping. */
static const wchar_t *skip_argument(const wchar_t *p) {
  int quoted = 0;
  while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
    size_t slashes = 0;
    while (*p == L'\\') { ++slashes; ++p; }
    if (*p == L'"') {
      if (slashes % 2 == 0) quoted = !quoted;
      ++p;
    } else if (slashes == 0) {
      ++p;
    }
  }
  return skip_blanks(p);
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    fputs("usage: exit-probe STATUS-FILE COMMAND-LINE...\n", stderr);
    return 125;
  }
  const wchar_t *rest = skip_argument(skip_program_name(GetCommandLineW()));
  size_t length = wcslen(rest);
  wchar_t *command_line = HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t));
  if (!command_line) return 125;
  memcpy(command_line, rest, (length + 1) * sizeof(wchar_t));

  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child;
  if (!CreateProcessW(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
    fprintf(stderr, "exit-probe: CreateProcessW failed with error %lu\n", GetLastError());
    return 125;
  }
  HeapFree(GetProcessHeap(), 0, command_line);
  DWORD code = 0;
  BOOL waited = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  if (!waited) return 125;

  FILE *status = _wfopen(argv[1], L"w");
  if (!status) return 125;
  int written = fprintf(status, "%lu\n", (unsigned long)code) > 0;
  return (fclose(status) == 0 && written) ? 0 : 125;
}
