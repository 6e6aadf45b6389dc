// Fuzzes compat's layout description parser and the key translation over what
// it accepts: no input may crash either, a parsed description must hold what
// the parser promises (for every state), and a translation never writes past
// the length it was given. The first bytes of the input also serve as text for
// the string conversion, which must stop at whole characters within its room.
#include "layout_description.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace compat_carbon;

namespace {

void checkDescription(const LayoutDescription &description) {
  if (description.states.empty() || description.states.front().afterCopies != 0) std::abort();
  for (size_t i = 1; i < description.states.size(); ++i) {
    if (description.states[i].afterCopies <= description.states[i - 1].afterCopies) std::abort();
  }
  for (const SourceState &state : description.states) {
    const auto &keys = state.layout->keys;
    for (size_t i = 0; i < keys.size(); ++i) {
      for (size_t k = i + 1; k < keys.size(); ++k) {
        if (keys[i]->keyCode == keys[k]->keyCode) std::abort();
      }
    }
  }
  for (unsigned long copies = 0; copies < 8; ++copies) {
    if (stateForCopy(description, copies).afterCopies > copies) std::abort();
  }
}

void translateEveryKey(const KeyLayout &layout) {
  constexpr UniCharCount limit = 8;
  UInt32 dead = 0;
  for (const auto &shared : layout.keys) {
    const KeyOutput &key = *shared;
    for (UInt32 modifiers : {0u, 2u}) {
      for (OptionBits options : {0u, 1u}) {
        UniChar buffer[limit + 1];
        buffer[limit] = 0xBEEF;
        UniCharCount length = 0;
        OSStatus status = translateKey(layout, key.keyCode, kUCKeyActionDown, modifiers,
                                       layout.keyboardType, options, &dead, limit,
                                       &length, buffer);
        if (buffer[limit] != 0xBEEF || length > limit) std::abort();
        if (status != noErr && length != 0) std::abort();
      }
    }
  }
}

// The input's bytes taken in pairs as UTF-16 code units and converted into
// rooms of every size up to the whole: never past the room, whole characters
// only, and the same bytes as the conversion with room enough.
void convertInEveryRoom(const uint8_t *data, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size && units.size() < 32; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  CFIndex needed = 0;
  CFIndex all = convertToUtf8(units, 0, nullptr, 0, &needed);
  UInt8 whole[4 * 32];
  CFIndex wholeUsed = 0;
  if (convertToUtf8(units, 0, whole, sizeof whole, &wholeUsed) != all || wholeUsed != needed)
    std::abort();
  for (CFIndex room = 0; room <= needed; ++room) {
    UInt8 buffer[4 * 32 + 1];
    buffer[room] = 0xA5;
    CFIndex used = -1;
    CFIndex converted = convertToUtf8(units, 0, buffer, room, &used);
    if (buffer[room] != 0xA5 || used > room || converted > all) std::abort();
    if (std::memcmp(buffer, whole, static_cast<size_t>(used)) != 0) std::abort();
    if (room == needed && converted != all) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  convertInEveryRoom(data, size);
  ParseResult result =
      parseLayoutDescription(std::string_view(reinterpret_cast<const char *>(data), size));
  if (result.description.has_value() != result.error.empty()) std::abort();
  if (!result.description) {
    if (result.errorLine == 0) std::abort();
    return 0;
  }
  checkDescription(*result.description);
  for (const SourceState &state : result.description->states) translateEveryKey(*state.layout);
  return 0;
}
