// Fuzzes the JSON string escaping of tesk-keyboard-layout: for any bytes, the
// written string must be one valid JSON string of well-formed UTF-8 with every
// "/" escaped, and reading it back must give the input whenever the input was
// well-formed UTF-8 (malformed bytes come back as U+FFFD).
#include "json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One code point of strict UTF-8 at the front of `text`, removed from it.
std::optional<uint32_t> takeCodePoint(std::string_view &text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length > text.size() || lead > 0xF4) return std::nullopt;
  uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  text.remove_prefix(length);
  return code;
}

bool wellFormed(std::string_view text) {
  while (!text.empty()) {
    if (!takeCodePoint(text)) return false;
  }
  return true;
}

void appendUtf8(std::string &out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::optional<uint32_t> hexUnit(std::string_view &text) {
  if (text.size() < 4) return std::nullopt;
  uint32_t unit = 0;
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  text.remove_prefix(4);
  return unit;
}

// Reads one JSON string that must fill all of `json`, as a strict reader
// would; nothing when it is not valid JSON or holds a "/" unescaped.
std::optional<std::string> readJsonString(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  std::string_view text = json.substr(1, json.size() - 2);
  std::string out;
  while (!text.empty()) {
    char c = text.front();
    // The writer never leaves a "/" unescaped.
    if (c == '"' || c == '/' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      auto code = takeCodePoint(text);
      if (!code) return std::nullopt;
      appendUtf8(out, *code);
      continue;
    }
    if (text.size() < 2) return std::nullopt;
    char escape = text[1];
    text.remove_prefix(2);
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto unit = hexUnit(text);
        if (!unit || (*unit >= 0xD800 && *unit <= 0xDFFF)) return std::nullopt;  // never written
        appendUtf8(out, *unit);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::string json;
  appendJsonString(json, input);
  std::optional<std::string> back = readJsonString(json);
  if (!back || !wellFormed(*back)) std::abort();
  if (wellFormed(input) && *back != input) std::abort();
  if (!wellFormed(input) && back->find("\xEF\xBF\xBD") == std::string::npos) std::abort();
  return 0;
}
