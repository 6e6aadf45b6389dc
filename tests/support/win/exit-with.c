/* exit-with CODE: ends at once with CODE, a decimal or 0x-prefixed 32-bit number.
 * Lets tests check that full Windows exit codes travel unchanged. */
#include <windows.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) return 125;
  ExitProcess((UINT)wcstoul(argv[1], NULL, 0));
}
