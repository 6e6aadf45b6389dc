// The first line of standard input as tesk-db-retire reads it: raw bytes through
// the text-mode reader, then the retire-line grammar. Checks that the reader never
// keeps more than its capacity, and that an accepted size is what the digits say.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "retire_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RetireLineReader reader;
  for (size_t i = 0; i < size; ++i) {
    if (!feed_retire_line(reader, data[i])) break;
  }
  finish_retire_line(reader);
  if (reader.length > retire_line_capacity || reader.line[reader.length] != '\0') abort();

  const RetireCommand command = parse_retire_line(reader.line, reader.length);
  if (command.request != RetireRequest::retire) return 0;
  if (command.expected_wal_size < 0) abort();
  if (reader.length < 9 || memcmp(reader.line, "retire ", 7) != 0) abort();
  if (reader.line[reader.length - 1] != '\n') abort();
  // Re-read the digits independently: strtoll saturates, so a size that fits
  // must come out the same.
  const long long again = strtoll(reader.line + 7, nullptr, 10);
  if (again != command.expected_wal_size) abort();
  return 0;
}
