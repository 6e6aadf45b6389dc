// Feeds arbitrary text to the readers of method type encodings and version
// texts of compat/objc: neither may read past the text's end or take longer
// than the text's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "os_version.h"
#include "type_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::size_t length = tesk_objc::firstTypeLength(text.c_str());
  if (length > std::strlen(text.c_str())) __builtin_trap();
  tesk_objc::VersionNumbers version;
  if (tesk_objc::parseVersionText(text.c_str(), version) &&
      (version.major < 0 || version.minor < 0 || version.patch < 0)) {
    __builtin_trap();
  }
  return 0;
}
