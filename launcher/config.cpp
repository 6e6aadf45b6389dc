#include "config.h"

namespace tesk {

namespace {

// The value a single line supplies for `key`, if any.
std::optional<std::string_view> line_value(std::string_view line, std::string_view key) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  if (line.substr(0, equals) != key) return std::nullopt;
  const auto value = line.substr(equals + 1);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> config_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      text.remove_prefix(feed + 1);
    } else {
      // The final line without an LF keeps a trailing CR as part of its value.
      text = {};
    }
    if (auto value = line_value(line, key)) return value;
  }
  return std::nullopt;
}

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence that starts `bytes`, or 0.
size_t sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!continuation(static_cast<unsigned char>(bytes[i]))) return 0;
  }
  return length;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t length = sequence_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace tesk
