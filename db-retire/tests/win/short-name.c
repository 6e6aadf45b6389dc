/*
 * short-name PATH
 *
 * Prints the short (8.3) form of PATH as GetShortPathNameW gives it, in
 * UTF-8, followed by LF; or "error <code>" with GetLastError's code.
 * Exits 0 when the name was printed, 1 when the call failed, 125 on misuse.
 */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  static wchar_t short_path[32768];
  static char text[32768 * 3];
  if (argc != 2) {
    fputs("usage: short-name PATH\n", stderr);
    return 125;
  }
  DWORD length = GetShortPathNameW(argv[1], short_path, 32768);
  if (length == 0 || length >= 32768) {
    printf("error %lu\n", GetLastError());
    return 1;
  }
  int bytes = WideCharToMultiByte(CP_UTF8, 0, short_path, (int)length, text, sizeof text - 1,
                                  NULL, NULL);
  text[bytes > 0 ? bytes : 0] = '\0';
  printf("%s\n", text);
  return 0;
}
