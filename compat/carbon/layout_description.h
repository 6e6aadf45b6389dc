// The layout description: compat's stand-in for the system's input-source
// settings and its keyboard layouts. A parsed description says which input
// sources are current, what each key of their layout produces, which keys are
// dead and what the keyboard type is, and how all of that changes as the
// program asks. Pure logic: parsing and key translation,
// with no process state, so unit tests and the fuzzer call it directly.
#pragma once

#include "compat/carbon.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace compat_carbon {

// A text in both forms that the stand-in serves it in.
struct SourceText {
  std::string utf8;
  std::u16string units;  // the same as UTF-16
};

// How one current input source looks: none at all, a source without an
// identifier, or a source with one. The identifier's text is held once by the
// description, for every state that keeps it, however long it is.
struct SourceSetting {
  enum class Presence { absent, unnamed, named };
  Presence presence = Presence::absent;
  const SourceText *text = nullptr;  // set when named

  const std::string &identifier() const;
  const std::u16string &identifierUnits() const;
};

// What the layout source's kTISPropertyUnicodeKeyLayoutData property gives.
enum class LayoutData { present, absent, nullBytes };

struct KeyOutput {
  uint16_t keyCode = 0;
  std::u16string unshifted;
  std::u16string shifted;
  bool deadUnshifted = false;
  bool deadShifted = false;
};

// The key table of a layout source's layout data, for one keyboard type. Each
// key's output is held once by the description, for every table that keeps it.
struct KeyLayout {
  uint8_t keyboardType = 40;
  std::vector<const KeyOutput *> keys;  // unique key codes
};

// The current sources and their layout from a given number of copy calls on:
// the state applies to every TISCopyCurrent... call after the first
// `afterCopies` calls. What a state does not change it shares with the state
// before it: a description's memory grows with its text, not with its states.
struct SourceState {
  unsigned long afterCopies = 0;
  SourceSetting inputSource;
  SourceSetting layoutSource;
  LayoutData layoutData = LayoutData::present;
  const KeyLayout *layout = nullptr;  // never null in a parsed description
};

struct LayoutDescription {
  std::vector<SourceState> states;  // at least one; afterCopies strictly increasing
  // What the states point to, each held once. A deque keeps its elements where
  // they are as more are added, and a moved description keeps them as well; a
  // copy would point into the original, so there is none.
  std::deque<SourceText> texts;
  std::deque<KeyOutput> keyOutputs;
  std::deque<KeyLayout> keyLayouts;

  LayoutDescription() = default;
  LayoutDescription(LayoutDescription &&) = default;
  LayoutDescription &operator=(LayoutDescription &&) = default;
  LayoutDescription(const LayoutDescription &) = delete;
  LayoutDescription &operator=(const LayoutDescription &) = delete;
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

// Status values besides noErr that the stand-in gives.
constexpr OSStatus paramErr = -50;
constexpr OSStatus outputBufferTooSmall = -25340;

// UCKeyTranslate over one key table, after the pointer checks: the key's output
// in modifier state `modifiers`, with dead keys as the options say.
OSStatus translateKey(const KeyLayout &layout, UInt16 keyCode,
                      UInt16 keyAction, UInt32 modifiers, UInt32 keyboardType,
                      OptionBits options, UInt32 *deadKeyState,
                      UniCharCount maxLength, UniCharCount *actualLength,
                      UniChar *output);

// CFStringGetBytes into UTF-8 over the code units of the range: whole
// characters only, at most maxBufLen bytes into `buffer` (none written when it
// is null, only counted), an unpaired surrogate written as `lossByte` or, when
// that is 0, the end of the conversion. Returns the code units converted and
// stores the bytes in `usedBufLen` when that is not null.
CFIndex convertToUtf8(std::u16string_view units, UInt8 lossByte, UInt8 *buffer,
                      CFIndex maxBufLen, CFIndex *usedBufLen);

}  // namespace compat_carbon
