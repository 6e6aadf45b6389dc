/*
 * file-open PATH ACCESS SHARE [hold]
 *
 * Opens PATH with CreateFileW (OPEN_EXISTING) and prints "opened" or
 * "error <code>" with GetLastError's code. ACCESS is any of the letters r
 * (GENERIC_READ), w (GENERIC_WRITE), a (FILE_READ_ATTRIBUTES), d (DELETE), or
 * "none"; SHARE any of r, w, d (FILE_SHARE_READ, _WRITE, _DELETE), or "none".
 * With "hold" it keeps the handle open until its standard input ends, so that a
 * test can run the tool against a file that another process has open.
 *
 * Exits 0 when the file was opened, 1 when the open failed, 125 on misuse.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int parse_flags(const wchar_t *text, const wchar_t *letters, const DWORD *values,
                       DWORD *out) {
  *out = 0;
  if (wcscmp(text, L"none") == 0) return 1;
  for (const wchar_t *p = text; *p; ++p) {
    const wchar_t *found = wcschr(letters, *p);
    if (!found) return 0;
    *out |= values[found - letters];
  }
  return 1;
}

int wmain(int argc, wchar_t **argv) {
  static const DWORD access_values[] = {GENERIC_READ, GENERIC_WRITE, FILE_READ_ATTRIBUTES, DELETE};
  static const DWORD share_values[] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
  DWORD access, share;
  int hold = argc == 5 && wcscmp(argv[4], L"hold") == 0;
  if ((argc != 4 && !hold) || !parse_flags(argv[2], L"rwad", access_values, &access) ||
      !parse_flags(argv[3], L"rwd", share_values, &share)) {
    fputs("usage: file-open PATH ACCESS SHARE [hold]\n", stderr);
    return 125;
  }
  HANDLE file = CreateFileW(argv[1], access, share, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("error %lu\n", GetLastError());
    fflush(stdout);
    return 1;
  }
  printf("opened\n");
  fflush(stdout);
  if (hold) {
    char buffer[64];
    DWORD got;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
  }
  CloseHandle(file);
  return 0;
}
