// The one command line that the caller sends on standard input while the tool
// holds the database file, and how the tool reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The tool sees at most this many bytes of the first line (the line end
// included), as a 64-byte buffer with its terminating NUL would.
inline constexpr size_t retire_line_capacity = 63;

// Collects the first line of standard input the way a text-mode stream hands it
// over: CR LF becomes LF, and reading stops after LF or after
// retire_line_capacity characters, whichever comes first.
struct RetireLineReader {
  char line[retire_line_capacity + 1] = {};
  size_t length = 0;
  bool pending_cr = false;  // a CR whose successor has not been seen yet
  bool complete = false;    // LF reached or the capacity filled
};

// Feeds the next raw byte of standard input. Returns true while the reader
// wants more bytes, false once the line is complete.
bool feed_retire_line(RetireLineReader& reader, unsigned char byte);

// Ends the input: a CR still pending is kept as an ordinary character.
void finish_retire_line(RetireLineReader& reader);

enum class RetireRequest {
  retire,   // a well-formed "retire N" command with its line end
  let_go,   // anything else: release the file without deleting anything
};

struct RetireCommand {
  RetireRequest request = RetireRequest::let_go;
  int64_t expected_wal_size = 0;  // N, meaningful for RetireRequest::retire only
};

// Reads the line that the text-mode stream delivered ("retire ", one or more
// decimal digits, then exactly LF or CR LF). Anything else, a size above
// INT64_MAX included, asks to let go.
RetireCommand parse_retire_line(const char* line, size_t length);
