// Splitting a Windows command line into tesk-db-retire's arguments: the storage
// of exactly the command line's length plus one must always suffice, and the
// arguments found must be NUL-terminated inside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes per UTF-16 unit; a NUL ends the line as it would in the process.
  std::vector<wchar_t> line;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == L'\0') break;
    line.push_back(unit);
  }
  line.push_back(L'\0');

  std::vector<wchar_t> storage(line.size());
  const wchar_t* arguments[4] = {};
  const size_t count = split_command_line(line.data(), storage.data(), arguments, 4);
  const wchar_t* end = storage.data() + storage.size();
  for (size_t i = 0; i < count && i < 4; ++i) {
    const wchar_t* p = arguments[i];
    if (p < storage.data() || p >= end) abort();
    while (*p != L'\0') {
      if (++p >= end) abort();
    }
  }
  const Invocation invocation = classify_arguments(arguments, count);
  if ((invocation.mode == RetireMode::usage) != (invocation.path == nullptr)) abort();
  return 0;
}
