/*
 * Builds compact JSON in a string that only grows at its end. Strings are read one UTF-8 sequence
 * at a time: a length of 0 marks a bad byte, which is replaced, and other sequences are escaped or
 * copied. JsonWriter keeps one flag per open object, so name() knows whether a comma is due.
 */
#include "json_writer.h"

#include <cstdint>

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it is malformed, overlong, a surrogate or beyond U+10FFFF.
size_t utf8SequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must pass non-empty text; appendJsonString does so by looping only while text
  // remains.
  unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) { length = 3; low = 0xA0; }
  else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
  else if (lead == 0xED) { length = 3; high = 0x9F; }
  else if (lead >= 0xEE && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) { length = 4; low = 0x90; }
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) { length = 4; high = 0x8F; }
  else return 0;
  // This check comes before byte(1) is read, so a lone C3 at the end gives 0 and nothing past the
  // view is touched.
  if (text.size() < length) return 0;
  // The narrowed range rejects what the lead byte alone cannot: ED A0 80 has A0 above 9F, so the
  // surrogate gives 0.
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendControlEscape(std::string &out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0x0F]);
}

}  // namespace

void appendJsonString(std::string &out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    size_t length = utf8SequenceLength(text);
    if (length == 0) {
      out += replacementCharacter;
      // Only one byte is dropped, so a good character right after a bad byte is still read: 80 2F
      // becomes U+FFFD and then "\/".
      text.remove_prefix(1);
      continue;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '/') out += "\\/";
    else if (c < 0x20) appendControlEscape(out, c);
    else out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  out.push_back('"');
}

void JsonWriter::beginObject() {
  text_.push_back('{');
  objectHasMembers_.push_back(false);
}

void JsonWriter::endObject() {
  text_.push_back('}');
  // Closing the inner object brings back the outer flag, which name() had already set, so the next
  // outer member gets its comma.
  if (!objectHasMembers_.empty()) objectHasMembers_.pop_back();
}

void JsonWriter::name(std::string_view memberName) {
  if (!objectHasMembers_.empty()) {
    if (objectHasMembers_.back()) text_.push_back(',');
    objectHasMembers_.back() = true;
  }
  appendJsonString(text_, memberName);
  text_.push_back(':');
}

void JsonWriter::string(std::string_view value) {
  appendJsonString(text_, value);
}

std::string JsonWriter::take() {
  objectHasMembers_.clear();
  std::string text = std::move(text_);
  // A moved-from string has unspecified content, so it is cleared to make a second take() return
  // an empty text.
  text_.clear();
  return text;
}
