// The layout description: compat's stand-in for the system's input-source
// settings and its keyboard layouts. A parsed description says which input
// sources are current (and how that changes as the program asks), what each key
// produces, and which keys are dead. Pure logic: parsing and key translation,
// with no process state, so unit tests and the fuzzer call it directly.
#pragma once

#include "compat/carbon.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace compat_carbon {

// How one current input source looks: none at all, a source without an
// identifier, or a source with one.
struct SourceSetting {
  enum class Presence { absent, unnamed, named };
  Presence presence = Presence::absent;
  std::string identifier;          // UTF-8; used when named
  std::u16string identifierUnits;  // the same as UTF-16
};

// What the layout source's kTISPropertyUnicodeKeyLayoutData property gives.
enum class LayoutData { present, absent, nullBytes };

// The current sources from a given number of copy calls on: the state applies
// to every TISCopyCurrent... call after the first `afterCopies` calls.
struct SourceState {
  unsigned long afterCopies = 0;
  SourceSetting inputSource;
  SourceSetting layoutSource;
  LayoutData layoutData = LayoutData::present;
};

struct KeyOutput {
  uint16_t keyCode = 0;
  std::u16string unshifted;
  std::u16string shifted;
  bool deadUnshifted = false;
  bool deadShifted = false;
};

struct LayoutDescription {
  uint8_t keyboardType = 40;
  std::vector<KeyOutput> keys;       // unique key codes
  std::vector<SourceState> states;   // at least one; afterCopies strictly increasing
};

struct ParseResult {
  std::optional<LayoutDescription> description;
  size_t errorLine = 0;  // 1-based line of the first error
  std::string error;     // empty on success
};

// Parses the text of a description file. Never fails on any input other than by
// returning an error with its line.
ParseResult parseLayoutDescription(std::string_view text);

// The description served when no file is named: a US layout on an ANSI keyboard.
std::string_view builtInUsLayout();

// The state in force for the copy call that follows `copiesSoFar` earlier ones.
const SourceState &stateForCopy(const LayoutDescription &description,
                                unsigned long copiesSoFar);

// UCKeyTranslate over a description, after the pointer checks: the key's output
// in modifier state `modifiers`, with dead keys as the options say.
// Status values besides noErr that the stand-in gives.
constexpr OSStatus paramErr = -50;
constexpr OSStatus outputBufferTooSmall = -25340;

OSStatus translateKey(const LayoutDescription &description, UInt16 keyCode,
                      UInt16 keyAction, UInt32 modifiers, UInt32 keyboardType,
                      OptionBits options, UInt32 *deadKeyState,
                      UniCharCount maxLength, UniCharCount *actualLength,
                      UniChar *output);

}  // namespace compat_carbon
