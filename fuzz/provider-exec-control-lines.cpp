// The watcher's control-line assembler on arbitrary bytes from descriptor 3:
// the partial line never outgrows its buffer, every whole line is classified,
// and a newline always starts a fresh line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "watcher_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tree_context context{};
  size_t since_newline = 0;
  for (size_t i = 0; i < size; ++i) {
    char byte = static_cast<char>(data[i]);
    control_command command = control_ignored;
    bool whole = assemble_control_byte(&context, byte, &command);
    if (context.line_len > sizeof context.line) abort();
    if (byte == '\n') {
      if (context.line_len != 0 || context.line_overflow != 0) abort();
      // A line is dispatched exactly when it fitted in 32 bytes.
      if (whole != (since_newline <= sizeof context.line)) abort();
      if (command != control_ignored && since_newline > 11) abort();
      since_newline = 0;
    } else {
      if (whole) abort();
      ++since_newline;
      if (context.line_overflow != (since_newline > sizeof context.line ? 1 : 0)) abort();
    }
  }
  return 0;
}
