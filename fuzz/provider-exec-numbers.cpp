// The number grammars of tesk-provider-exec's command line: the two bounded
// millisecond numbers of the supervised form and the pid of --process-row. The
// first input byte picks the grammar; the rest is the text. Every answer is
// checked against a plain restatement of the grammar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"

namespace {

bool all_digits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Canonical decimal text (no leading zero but "0") whose value is at most
// `bound`, compared as text so that no arithmetic is shared with the parser.
bool canonical_within(const std::string &text, const std::string &bound) {
  if (!all_digits(text)) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  if (text.size() != bound.size()) return text.size() < bound.size();
  return text <= bound;
}

void check_bounded(const std::string &text, uint32_t bound) {
  uint32_t value = 0;
  bool accepted = parse_bounded_number(text.c_str(), bound, &value);
  if (accepted != canonical_within(text, std::to_string(bound))) abort();
  if (accepted && std::to_string(value) != text) abort();
}

void check_pid(const std::string &text) {
  int32_t pid = 0;
  bool accepted = parse_row_pid(text.c_str(), &pid);
  bool expected = canonical_within(text, "2147483647") && text != "0";
  if (accepted != expected) abort();
  if (accepted && std::to_string(pid) != text) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // Texts come from a command line, so they end at the first NUL.
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text.resize(strnlen(text.c_str(), text.size()));
  switch (data[0] % 3) {
    case 0:
      check_bounded(text, max_stdin_end_delay_ms);
      break;
    case 1:
      check_bounded(text, max_term_grace_ms);
      break;
    default:
      check_pid(text);
      break;
  }
  return 0;
}
