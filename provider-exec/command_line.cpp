/*
 * Turns argument words into checked values, refusing whatever departs from the grammar. Each
 * parser stores its result only once everything has passed, so a false return leaves the caller's
 * variable untouched. The parsed command points into argv, which must outlive it.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool words_equal(const char *text, const char *word) { return std::strcmp(text, word) == 0; }

}  // namespace

bool parse_row_pid(const char *text, int32_t *pid) {
  // strtol would skip leading spaces and accept a sign, so the first character is checked here.
  if (text[0] < '1' || text[0] > '9') return false;
  // strtol sets errno on overflow but never clears it; an older error would otherwise refuse a
  // good pid.
  errno = 0;
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 2147483647L) return false;
  *pid = static_cast<int32_t>(value);
  return true;
}

bool parse_bounded_number(const char *text, uint32_t bound, uint32_t *value) {
  if (text[0] == '\0') return false;
  if (text[0] == '0' && text[1] != '\0') return false;
  uint32_t result = 0;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    // result never exceeds the bound, so the next step cannot overflow 64 bits.
    uint64_t next = static_cast<uint64_t>(result) * 10 + static_cast<uint64_t>(*c - '0');
    // With a bound of 1000, "1001" passes 1, 10 and 100, then stops at 1001.
    if (next > bound) return false;
    result = static_cast<uint32_t>(next);
  }
  *value = result;
  return true;
}

bool parse_supervised_form(int argc, char *const *argv, supervised_command *out) {
  if (argc < 8 || !words_equal(argv[1], "--cli-input-fd7")) return false;
  // Zeroed modes already mean "one-shot" and "stdin-end-and-sigterm", so those words are only
  // checked below.
  supervised_command parsed{};
  if (!parse_bounded_number(argv[2], max_stdin_end_delay_ms, &parsed.stdin_end_delay_ms))
    return false;
  if (!parse_bounded_number(argv[3], max_term_grace_ms, &parsed.term_grace_ms)) return false;
  if (words_equal(argv[4], "session"))
    parsed.session_mode = 1;
  else if (!words_equal(argv[4], "one-shot"))
    return false;
  if (words_equal(argv[5], "stdin-end"))
    parsed.stdin_end_mode = 1;
  else if (!words_equal(argv[5], "stdin-end-and-sigterm"))
    return false;
  if (!words_equal(argv[6], "--")) return false;
  if (argv[7][0] == '\0') return false;
  parsed.command = argv + 7;
  *out = parsed;
  return true;
}
