#include "layout_reader.h"

#include "key_table.h"
#include "utf16.h"

#include <algorithm>
#include <utility>

namespace {

// UCKeyTranslate takes the event modifier bits shifted right by 8.
constexpr UInt32 unmodifiedState = 0;
constexpr UInt32 shiftedState = shiftKey >> 8;

// The translation buffer: no key of a layout produces more than this.
constexpr UniCharCount translationBufferLength = 8;

// Owns one input source reference from a TISCopy... call and releases it.
class SourceReference {
 public:
  explicit SourceReference(TISInputSourceRef source) : source_(source) {}
  ~SourceReference() {
    if (source_ != nullptr) CFRelease(source_);
  }
  SourceReference(const SourceReference &) = delete;
  SourceReference &operator=(const SourceReference &) = delete;

  TISInputSourceRef get() const { return source_; }

 private:
  TISInputSourceRef source_;
};

// The current keyboard input source and keyboard layout input source, taken in
// that order and held together.
struct SourceReading {
  SourceReference keyboard{TISCopyCurrentKeyboardInputSource()};
  SourceReference layout{TISCopyCurrentKeyboardLayoutInputSource()};
};

// A Core Foundation string as UTF-8 text, every code unit of it: a U+0000 is
// part of the text, so CFStringGetBytes (which reports the length it wrote)
// and not a zero-terminated copy. Nothing when it cannot be converted whole.
std::optional<std::string> stringText(CFStringRef string) {
  CFIndex length = CFStringGetLength(string);
  CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
  if (capacity < 0) return std::nullopt;
  std::string text(static_cast<size_t>(capacity), '\0');
  CFIndex used = 0;
  CFIndex converted = CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8,
                                       0, false, reinterpret_cast<UInt8 *>(text.data()),
                                       capacity, &used);
  if (converted != length || used < 0 || used > capacity) return std::nullopt;
  text.resize(static_cast<size_t>(used));
  return text;
}

// The layout source's key layout data; null when the source has none or its
// bytes are not there. Valid while the source reference is held.
const UCKeyboardLayout *keyLayoutData(TISInputSourceRef layoutSource) {
  auto data = static_cast<CFDataRef>(
      TISGetInputSourceProperty(layoutSource, kTISPropertyUnicodeKeyLayoutData));
  if (data == nullptr) return nullptr;
  return reinterpret_cast<const UCKeyboardLayout *>(CFDataGetBytePtr(data));
}

std::vector<KeyEntry> translatedKeys(const UCKeyboardLayout *layout) {
  std::vector<KeyEntry> keys;
  keys.reserve(domKeyCodes.size());
  for (const DomKeyCode &key : domKeyCodes) {
    KeyCharacters characters;
    characters.unmodified = translatedCharacter(layout, key.keyCode, unmodifiedState);
    characters.shifted = translatedCharacter(layout, key.keyCode, shiftedState);
    keys.push_back(KeyEntry{std::string(key.name), std::move(characters)});
  }
  return keys;
}

}  // namespace

std::optional<std::string> inputSourceId(TISInputSourceRef source) {
  if (source == nullptr) return std::nullopt;
  auto identifier = static_cast<CFStringRef>(
      TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
  if (identifier == nullptr) return std::nullopt;
  return stringText(identifier);
}

std::optional<std::string> translatedCharacter(const UCKeyboardLayout *layout,
                                               UInt16 keyCode, UInt32 modifiers) {
  UniChar buffer[translationBufferLength] = {};
  // A fresh dead-key state per call, and dead keys switched off, so a dead key
  // gives its own output and no key depends on one translated before it.
  UInt32 deadKeyState = 0;
  UniCharCount length = 0;
  UInt32 keyboardType = LMGetKbdType();
  OSStatus status = UCKeyTranslate(layout, keyCode, kUCKeyActionDown, modifiers,
                                   keyboardType, kUCKeyTranslateNoDeadKeysMask,
                                   &deadKeyState, translationBufferLength, &length, buffer);
  if (status != noErr || length < 1) return std::nullopt;
  return utf8FromUtf16(buffer, std::min(length, translationBufferLength));
}

std::optional<KeyboardLayoutSnapshot> readStableSnapshot() {
  SourceReading first;
  KeyboardLayoutSnapshot snapshot;
  snapshot.inputSourceId = inputSourceId(first.keyboard.get());
  if (first.layout.get() != nullptr) {
    snapshot.layoutSourceId = inputSourceId(first.layout.get());
    if (const UCKeyboardLayout *layout = keyLayoutData(first.layout.get()))
      snapshot.keyCharacters = translatedKeys(layout);
  }

  SourceReading second;
  std::optional<std::string> inputSourceIdAgain = inputSourceId(second.keyboard.get());
  std::optional<std::string> layoutSourceIdAgain = inputSourceId(second.layout.get());
  if (!sameIdentifier(inputSourceIdAgain, snapshot.inputSourceId) ||
      !sameIdentifier(layoutSourceIdAgain, snapshot.layoutSourceId))
    return std::nullopt;
  return snapshot;
}
