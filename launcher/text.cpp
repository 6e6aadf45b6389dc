/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Each public function walks its input
 * with a decoder that advances a shared position, then hands the code point to an appender for the
 * target form. Unpaired surrogates are caught on the way out of UTF-16, and malformed UTF-8 is
 * refused before any decoding starts, so the helpers do no checking of their own.
 */
#include "text.h"

#include "config.h"

namespace tesk {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at `at`, advancing past it. `paired` tells whether it is a
// scalar value (false for an unpaired surrogate, which is returned as is).
char32_t next_code_point(std::u16string_view text, size_t& at, bool& paired) {
  // The caller ensures that `at` is inside the text.
  const char16_t first = text[at++];
  paired = true;
  // The second unit is consumed only when it completes a pair; otherwise it stays for the next
  // call, so the "z" after a lone D800 survives. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
  // 0x1F600.
  if (high_surrogate(first) && at < text.size() && low_surrogate(text[at])) {
    const char16_t second = text[at++];
    return 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00);
  }
  if (high_surrogate(first) || low_surrogate(first)) paired = false;
  return first;
}

// Takes scalar values only; callers divert surrogates first. U+00EB becomes C3 AB: its top bits 3
// go into the lead byte and the low six, 2B, into the next.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one sequence of input already known to be well-formed.
char32_t decode_utf8(std::string_view bytes, size_t& at) {
  const auto lead = static_cast<unsigned char>(bytes[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // Keeps the lead byte's payload: five bits with one byte following, four with two, three with
  // three. E6 97 A5 gives 6, 17 and 25 in hex, which combine to U+65E5.
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[at++]) & 0x3F);
  return c;
}

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  // Testing after the first digit makes zero come out as "0" and not as nothing.
  do {
    hex.insert(hex.begin(), digits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\u{" + hex + "}";
}

bool control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    bool paired = false;
    const char32_t c = next_code_point(text, at, paired);
    append_utf8(out, paired ? c : replacement_character);
  }
  return out;
}

std::optional<std::u16string> utf16_from_utf8(std::string_view bytes) {
  // decode_utf8 reads following bytes without bounds checks, so this test must come first.
  if (!valid_utf8(bytes)) return std::nullopt;
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) append_utf16(out, decode_utf8(bytes, at));
  return out;
}

std::string escaped_quoted(std::u16string_view text) {
  std::string out = "\"";
  size_t at = 0;
  while (at < text.size()) {
    bool paired = false;
    const char32_t c = next_code_point(text, at, paired);
    if (!paired) { append_hex_escape(out, c); continue; }
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (control_character(c)) append_hex_escape(out, c); else append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace tesk
