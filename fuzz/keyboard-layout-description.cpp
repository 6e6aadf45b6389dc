// Fuzzes compat's layout description parser and the key translation over what
// it accepts: no input may crash either, a parsed description must hold what
// the parser promises, and a translation never writes past the length it was
// given.
#include "layout_description.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace compat_carbon;

namespace {

void checkDescription(const LayoutDescription &description) {
  if (description.states.empty() || description.states.front().afterCopies != 0) std::abort();
  for (size_t i = 1; i < description.states.size(); ++i) {
    if (description.states[i].afterCopies <= description.states[i - 1].afterCopies) std::abort();
  }
  for (size_t i = 0; i < description.keys.size(); ++i) {
    for (size_t k = i + 1; k < description.keys.size(); ++k) {
      if (description.keys[i].keyCode == description.keys[k].keyCode) std::abort();
    }
  }
  for (unsigned long copies = 0; copies < 8; ++copies) {
    if (stateForCopy(description, copies).afterCopies > copies) std::abort();
  }
}

void translateEveryKey(const LayoutDescription &description) {
  constexpr UniCharCount limit = 8;
  UInt32 dead = 0;
  for (const KeyOutput &key : description.keys) {
    for (UInt32 modifiers : {0u, 2u}) {
      for (OptionBits options : {0u, 1u}) {
        UniChar buffer[limit + 1];
        buffer[limit] = 0xBEEF;
        UniCharCount length = 0;
        OSStatus status = translateKey(description, key.keyCode, kUCKeyActionDown, modifiers,
                                       description.keyboardType, options, &dead, limit,
                                       &length, buffer);
        if (buffer[limit] != 0xBEEF || length > limit) std::abort();
        if (status != noErr && length != 0) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ParseResult result =
      parseLayoutDescription(std::string_view(reinterpret_cast<const char *>(data), size));
  if (result.description.has_value() != result.error.empty()) std::abort();
  if (!result.description) {
    if (result.errorLine == 0) std::abort();
    return 0;
  }
  checkDescription(*result.description);
  translateEveryKey(*result.description);
  return 0;
}
