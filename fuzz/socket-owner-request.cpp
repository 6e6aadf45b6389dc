// Feeds arbitrary input to tesk-socket-owner's line splitting and request
// parser, and checks what a parsed request must satisfy.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "line_reader.h"
#include "request.h"

namespace {

void checkLine(const std::string &line) {
  std::optional<Connection> connection = parseRequest(line);
  if (!connection) return;
  // A request that parses has exactly four fields, and none is empty.
  std::vector<std::string_view> fields = requestFields(line);
  if (fields.size() != 4) std::abort();
  for (std::string_view field : fields)
    if (field.empty() || field.find(' ') != std::string_view::npos) std::abort();
  if (parsePort(fields[1]) != connection->clientPort) std::abort();
  if (parsePort(fields[3]) != connection->listenerPort) std::abort();
}

// The same input through a buffer that shortens its lines every few bytes:
// each line must denote what the whole line denotes.
void checkShortening(const uint8_t *data, size_t size) {
  if (size == 0) return;
  const size_t shortenAfter = 1 + data[0] % 32;
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  LineBuffer whole;
  LineBuffer shortening(shortenRequestLine, shortenAfter);
  std::string line, shortened;
  auto same = [&]() {
    std::optional<Connection> expected = parseRequest(line);
    std::optional<Connection> got =
        shortening.lastRefused() ? std::nullopt : parseRequest(shortened);
    if (expected != got) std::abort();
  };
  // Pieces of a few bytes, so that lines are shortened between them.
  for (size_t at = 0; at < input.size(); at += 7) {
    std::string_view piece = input.substr(at, 7);
    whole.append(piece);
    shortening.append(piece);
    for (;;) {
      bool took = whole.takeLine(line);
      if (took != shortening.takeLine(shortened)) std::abort();
      if (!took) break;
      same();
    }
  }
  bool took = whole.takeRest(line);
  if (took != shortening.takeRest(shortened)) std::abort();
  if (took) same();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LineBuffer buffer;
  // Deliver the input in two pieces, so lines that straddle reads are split too.
  size_t half = size / 2;
  std::string line;
  buffer.append(std::string_view(reinterpret_cast<const char *>(data), half));
  while (buffer.takeLine(line)) checkLine(line);
  buffer.append(std::string_view(reinterpret_cast<const char *>(data) + half, size - half));
  while (buffer.takeLine(line)) checkLine(line);
  if (buffer.takeRest(line)) checkLine(line);
  // Each byte is searched for a line feed at most once.
  if (buffer.bytesSearched() > size) std::abort();
  checkShortening(data, size);
  return 0;
}
