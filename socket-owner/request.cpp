#include "request.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform.h"

std::vector<std::string_view> requestFields(std::string_view line) {
  std::vector<std::string_view> fields;
  fields.reserve(keptFieldCount);
  size_t at = 0;
  while (at < line.size() && fields.size() < keptFieldCount) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

std::optional<uint16_t> parsePort(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<AddressBytes> mappedHost(std::string_view field) {
  // inet_pton reads a NUL-terminated string; a field with a NUL byte in it
  // would be read only up to that byte, so it is no address text at all.
  if (field.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(field);
  AddressBytes ipv6{};
  if (inet_pton(AF_INET6, text.c_str(), ipv6.data()) == 1) return ipv6;
  uint8_t ipv4[4] = {};
  if (inet_pton(AF_INET, text.c_str(), ipv4) == 1) return mappedIpv4(ipv4);
  return std::nullopt;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The fields whose leading zeros say nothing: the two ports (counted from 1).
bool isPortField(size_t field) { return field == 2 || field == 4; }

}  // namespace

bool shortenRequestLine(std::string &line) {
  std::string shortened;
  shortened.reserve(longestShortenedRequest + 1);
  size_t field = 0;        // the fields begun so far
  size_t fieldStart = 0;   // where the current field begins in `shortened`
  bool inField = false;
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == ' ') {
      // Every run of spaces becomes one, the one at the start too, so that no
      // line that has bytes is shortened to none.
      if (shortened.empty() || shortened.back() != ' ') shortened.push_back(' ');
      inField = false;
    } else {
      if (!inField) {
        ++field;
        fieldStart = shortened.size();
        inField = true;
      }
      const size_t digitsStart = fieldStart + (shortened.size() > fieldStart &&
                                               (shortened[fieldStart] == '+' || shortened[fieldStart] == '-'));
      const bool idleZero = c == '0' && isPortField(field) && shortened.size() == digitsStart &&
                            at + 1 < line.size() && isDigit(line[at + 1]);
      if (!idleZero) shortened.push_back(c);
    }
    if (shortened.size() > longestShortenedRequest) return false;
  }
  line = std::move(shortened);
  return true;
}

std::optional<Connection> parseRequest(std::string_view line) {
  std::vector<std::string_view> fields = requestFields(line);
  if (fields.size() != requestFieldCount) return std::nullopt;
  Connection connection;
  std::optional<AddressBytes> clientHost = mappedHost(fields[0]);
  if (!clientHost) return std::nullopt;
  std::optional<uint16_t> clientPort = parsePort(fields[1]);
  if (!clientPort) return std::nullopt;
  std::optional<AddressBytes> listenerHost = mappedHost(fields[2]);
  if (!listenerHost) return std::nullopt;
  std::optional<uint16_t> listenerPort = parsePort(fields[3]);
  if (!listenerPort) return std::nullopt;
  connection.clientHost = *clientHost;
  connection.clientPort = *clientPort;
  connection.listenerHost = *listenerHost;
  connection.listenerPort = *listenerPort;
  return connection;
}
