// Feeds arbitrary input to tesk-socket-owner's line splitting and request
// parser, and checks what a parsed request must satisfy.
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
