// The launcher's configuration lookup on arbitrary file contents: the UTF-8
// check and config_value for each key must accept anything, and a value found
// must be a part of the text that lies after an "=" and holds no LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = tesk::valid_utf8(text);
  if (valid != tesk::utf16_from_utf8(text).has_value()) std::abort();
  for (const std::string_view key : {"node", "cli", "user-data"}) {
    const auto value = tesk::config_value(text, key);
    if (!value) continue;
    const char* begin = value->data();
    if (value->empty() || begin < text.data() + key.size() + 1 ||
        begin + value->size() > text.data() + text.size()) {
      std::abort();
    }
    if (begin[-1] != '=' || std::string_view(begin - 1 - key.size(), key.size()) != key) std::abort();
    if (value->find('\n') != std::string_view::npos) std::abort();
    if (valid && !tesk::utf16_from_utf8(*value)) std::abort();
  }
  return 0;
}
