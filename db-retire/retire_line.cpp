/*
 * Collects standard input byte by byte into one line and then decides between retiring and letting
 * go. feed_retire_line folds CR LF into LF by holding a CR back until the next byte is known, so
 * finish_retire_line has to run after the last byte or a held CR is lost. parse_retire_line keeps
 * no state and goes by the length it is given.
 */
#include "retire_line.h"

namespace {

constexpr char command_word[] = "retire ";
constexpr size_t command_word_length = sizeof command_word - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_command_word(const char* line, size_t length) {
  if (length < command_word_length) return false;
  for (size_t i = 0; i < command_word_length; ++i) {
    if (line[i] != command_word[i]) return false;
  }
  return true;
}

// Must not run once complete is set: at length 63 only the place for the NUL is left.
void append(RetireLineReader& reader, char c) {
  reader.line[reader.length++] = c;
  reader.line[reader.length] = '\0';
  if (c == '\n' || reader.length == retire_line_capacity) reader.complete = true;
}

// What follows the digits must end the line: LF, or CR LF when the line was
// not already translated.
bool is_line_end(const char* rest, size_t length) {
  if (length == 1) return rest[0] == '\n';
  if (length == 2) return rest[0] == '\r' && rest[1] == '\n';
  return false;
}

}  // namespace

bool feed_retire_line(RetireLineReader& reader, unsigned char byte) {
  if (reader.complete) return false;
  const char c = static_cast<char>(byte);
  if (reader.pending_cr) {
    reader.pending_cr = false;
    if (c == '\n') {
      append(reader, '\n');
      return !reader.complete;
    }
    // A CR not followed by LF stays in the text as it is.
    append(reader, '\r');
    // The held CR may have filled the last place, and appending c too would write past the array.
    if (reader.complete) return false;
  }
  if (c == '\r') {
    reader.pending_cr = true;
    return true;
  }
  append(reader, c);
  return !reader.complete;
}

void finish_retire_line(RetireLineReader& reader) {
  if (reader.pending_cr && !reader.complete) {
    reader.pending_cr = false;
    append(reader, '\r');
  }
}

RetireCommand parse_retire_line(const char* line, size_t length) {
  RetireCommand let_go;
  if (!starts_with_command_word(line, length)) return let_go;
  size_t at = command_word_length;
  if (at >= length || !is_digit(line[at])) return let_go;

  uint64_t size = 0;
  constexpr uint64_t limit = static_cast<uint64_t>(INT64_MAX);
  for (; at < length && is_digit(line[at]); ++at) {
    const uint64_t digit = static_cast<uint64_t>(line[at] - '0');
    // Tests before multiplying, so size cannot pass INT64_MAX: after 922337203685477580 a 7 is
    // still taken, while an 8 lowers the quotient to 922337203685477579 and lets go.
    if (size > (limit - digit) / 10) return let_go;
    size = size * 10 + digit;
  }
  if (!is_line_end(line + at, length - at)) return let_go;
  return RetireCommand{RetireRequest::retire, static_cast<int64_t>(size)};
}
