/*
 * Turns wide text or raw bytes into quoted ASCII JSON strings through one shared template, and
 * writes finished reports to standard output.
 */
#include "report.h"

#include <windows.h>

#include <cstdio>

namespace {

template <typename Unit>
std::string escape(std::basic_string_view<Unit> text) {
  std::string out = "\"";
  for (const Unit unit : text) {
    const unsigned code = static_cast<unsigned>(unit) & (sizeof(Unit) == 1 ? 0xFFu : 0xFFFFu);
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code >= 0x20 && code < 0x7F) {
      out += static_cast<char>(code);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      out += escaped;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string json_string(std::wstring_view text) { return escape(text); }
std::string json_bytes(std::string_view bytes) { return escape(bytes); }

void write_stdout(std::string_view text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    // A pipe may accept only part of the text, so the loop continues with the rest; a failure ends
    // it silently.
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}
