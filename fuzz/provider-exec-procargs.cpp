// The KERN_PROCARGS2 walk that looks for the tree tag, against a plain
// restatement of the layout on std::string. Input: one byte for the tag's
// length, the tag, then the process's argument area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sweep_tag.h"

namespace {

tag_scan restated(const std::string &data, const std::string &tag) {
  if (data.size() < 4) return tag_scan::failed;
  size_t path_end = data.find('\0', 4);
  if (path_end == std::string::npos) return tag_scan::absent;
  for (size_t at = path_end + 1; at < data.size();) {
    size_t end = data.find('\0', at);
    if (end == std::string::npos) return tag_scan::failed;
    if (data.compare(at, end - at, tag) == 0) return tag_scan::found;
    at = end + 1;
  }
  return tag_scan::absent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  size_t tag_length = bytes[0] % 64;
  if (size - 1 < tag_length) return 0;
  std::string tag(reinterpret_cast<const char *>(bytes + 1), tag_length);
  // The area in an allocation of its own size, so that any read past it is caught.
  size_t length = size - 1 - tag_length;
  std::vector<char> area(bytes + 1 + tag_length, bytes + size);
  char *exact = static_cast<char *>(malloc(length > 0 ? length : 1));
  if (length > 0) memcpy(exact, area.data(), length);
  tag_scan got = procargs_tag_scan(exact, length, tag.data(), tag.size());
  free(exact);
  if (got != restated(std::string(area.begin(), area.end()), tag)) abort();
  return 0;
}
