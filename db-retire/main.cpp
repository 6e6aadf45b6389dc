// tesk-db-retire: checks that a database file is a plain, single-linked file on a
// fixed NTFS volume, holds it so that nobody else can read or write it, and on
// the caller's "retire N" deletes it with its "-wal" and "-shm" side files.
//
//   tesk-db-retire P            hold, say "locked", then retire or let go
//   tesk-db-retire P --check    say "eligible" when P could be retired
//
// The program needs no C runtime: it starts at tesk_db_retire_entry and ends
// with ExitProcess, which is how the ARM64 build links against kernel32 alone.
#include "command_line.h"
#include "retire.h"
#include "win32.h"

namespace {

// A Windows command line holds at most 32767 units (its UNICODE_STRING counts
// bytes in 16 bits), so this buffer takes every argument with its NUL.
constexpr size_t command_line_units = 32768;
wchar_t argument_storage[command_line_units + 1];

size_t length_of(const wchar_t* s) {
  size_t n = 0;
  while (s[n] != L'\0') ++n;
  return n;
}

Invocation read_invocation() {
  const wchar_t* command_line = process_command_line();
  if (command_line == nullptr || length_of(command_line) >= command_line_units) {
    return Invocation{};
  }
  const wchar_t* arguments[3] = {};
  const size_t count = split_command_line(command_line, argument_storage, arguments, 3);
  return classify_arguments(arguments, count);
}

int db_retire_main() {
  const Invocation invocation = read_invocation();
  if (invocation.mode == RetireMode::usage) return status_usage;
  return run_db_retire(invocation);
}

}  // namespace

extern "C" [[noreturn]] void tesk_db_retire_entry() { exit_process(db_retire_main()); }
