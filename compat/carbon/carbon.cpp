// compat's stand-in for Text Input Source services, UCKeyTranslate and the Core
// Foundation calls that go with them. The current input sources and the layout
// come from the description file named by TESK_COMPAT_KEYBOARD_LAYOUT (the
// built-in US layout when the variable is unset or empty). Every reference that
// a TISCopy... call hands out is counted; when TESK_COMPAT_KEYBOARD_REPORT names
// a file, the counts are written there as one JSON line when the process exits,
// so a test can check that the program released what it copied.
//
// Each state of the description has its own two sources, and the layout
// source its own layout data with the state's keys and keyboard type. The data
// belongs to its source, as on the system: using it (or reading a property of
// a source) after the caller has released every reference to that source ends
// the process, where the system would read freed memory.
#include "compat/carbon.h"

#include "layout_description.h"
#include "retry_eintr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace compat_carbon {

// What every object of the stand-in starts with: the number of references
// that callers own. The stand-in's own hold is not counted.
struct Object {
  long ownedReferences = 0;
};

}  // namespace compat_carbon

// A string's text is the description's own (or a key's, below).
struct TeskCompatString : compat_carbon::Object {
  const compat_carbon::SourceText *text = nullptr;
  const std::string &utf8() const { return text->utf8; }
  const std::u16string &units() const { return text->units; }
};

struct UCKeyboardLayout {
  const compat_carbon::KeyLayout *keys = nullptr;
};

struct TeskCompatData : compat_carbon::Object {
  UCKeyboardLayout layout;
  const UInt8 *bytes = nullptr;
  const TeskCompatInputSource *owner = nullptr;  // the layout source it belongs to
};

struct TeskCompatInputSource : compat_carbon::Object {
  const TeskCompatString *identifier = nullptr;
  TeskCompatData *layoutData = nullptr;
};

namespace compat_carbon {
namespace {

constexpr int descriptionUnusable = 78;  // EX_CONFIG

[[noreturn]] void misuse(const char *what) {
  std::fprintf(stderr, "compat carbon: %s\n", what);
  std::abort();
}

SourceText keyText(const char *name) {
  SourceText text;
  text.utf8 = name;
  for (const char *c = name; *c != '\0'; ++c) text.units.push_back(static_cast<char16_t>(*c));
  return text;
}

TeskCompatString makeKey(const SourceText &text) {
  TeskCompatString key;
  key.text = &text;
  return key;
}

const SourceText inputSourceIdText = keyText("TISPropertyInputSourceID");
const SourceText unicodeKeyLayoutDataText = keyText("TISPropertyUnicodeKeyLayoutData");
TeskCompatString inputSourceIdKey = makeKey(inputSourceIdText);
TeskCompatString unicodeKeyLayoutDataKey = makeKey(unicodeKeyLayoutDataText);

bool readWholeFile(const char *path, std::string &text) {
  int fd = TESK_RETRY_EINTR(open(path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  char chunk[4096];
  bool ok = true;
  while (true) {
    ssize_t got = TESK_RETRY_EINTR(read(fd, chunk, sizeof chunk));
    if (got < 0) { ok = false; break; }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

// The description in force for this process; a file that cannot be read or
// parsed ends the process with a message, since nothing sensible can be served.
LayoutDescription loadDescription() {
  const char *path = std::getenv("TESK_COMPAT_KEYBOARD_LAYOUT");
  std::string text;
  if (path == nullptr || *path == '\0') {
    text = std::string(builtInUsLayout());
  } else if (!readWholeFile(path, text)) {
    std::fprintf(stderr, "compat carbon: cannot read %s: %s\n", path, std::strerror(errno));
    std::_Exit(descriptionUnusable);
  }
  ParseResult parsed = parseLayoutDescription(text);
  if (!parsed.description) {
    std::fprintf(stderr, "compat carbon: %s line %zu: %s\n",
                 path != nullptr && *path != '\0' ? path : "built-in layout",
                 parsed.errorLine, parsed.error.c_str());
    std::_Exit(descriptionUnusable);
  }
  return std::move(*parsed.description);
}

struct ServedState {
  TeskCompatInputSource *inputSource = nullptr;
  TeskCompatInputSource *layoutSource = nullptr;
};

class StandIn {
 public:
  StandIn() : description_(loadDescription()) {
    const char *report = std::getenv("TESK_COMPAT_KEYBOARD_REPORT");
    if (report != nullptr) reportPath_ = report;
    for (const SourceState &state : description_.states) {
      ServedState served;
      served.inputSource = makeSource(state.inputSource, nullptr);
      served.layoutSource =
          makeSource(state.layoutSource, layoutDataFor(state.layoutData, *state.layout));
      served_.push_back(served);
    }
  }
  ~StandIn() { writeReport(); }
  StandIn(const StandIn &) = delete;
  StandIn &operator=(const StandIn &) = delete;

  TeskCompatInputSource *copyCurrent(bool layoutSource) {
    size_t index = static_cast<size_t>(&stateForCopy(description_, copyCalls_) -
                                       description_.states.data());
    ++copyCalls_;
    TeskCompatInputSource *source =
        layoutSource ? served_[index].layoutSource : served_[index].inputSource;
    if (source == nullptr) return nullptr;
    ++source->ownedReferences;
    ++copied_;
    return source;
  }

  void release(CFTypeRef object) {
    if (object == nullptr) misuse("CFRelease of NULL");
    Object *owned = find(object);
    if (owned == nullptr) misuse("CFRelease of an object this stand-in did not make");
    if (owned->ownedReferences == 0) misuse("CFRelease of a reference the caller does not own");
    --owned->ownedReferences;
    ++released_;
  }

  // A source whose properties the caller reads: it must still hold a reference.
  const TeskCompatInputSource &heldSource(TISInputSourceRef source) {
    for (const auto &made : sources_) {
      if (made.get() != source) continue;
      if (made->ownedReferences == 0)
        misuse("TISGetInputSourceProperty of an input source the caller has released");
      return *made;
    }
    misuse("not an input source of this stand-in");
  }

  const TeskCompatString &string(CFStringRef string) {
    if (string == &inputSourceIdKey || string == &unicodeKeyLayoutDataKey) return *string;
    for (const auto &made : strings_) {
      if (made.get() == string) return *made;
    }
    misuse("not a string of this stand-in");
  }

  // Layout data whose bytes the caller reads: its source must still be held.
  const TeskCompatData &heldData(CFDataRef data) {
    for (const auto &made : data_) {
      if (made.get() != data) continue;
      if (made->owner->ownedReferences == 0)
        misuse("CFDataGetBytePtr of layout data whose layout source has been released");
      return *made;
    }
    misuse("not a data object of this stand-in");
  }

  // The key table that a byte pointer of one of this stand-in's data objects
  // gives, or null for any other pointer. Translating with the data of a
  // source that the caller has released ends the process.
  const KeyLayout *layoutAt(const UCKeyboardLayout *layout) const {
    for (const auto &made : data_) {
      if (made->bytes == nullptr || &made->layout != layout) continue;
      if (made->owner->ownedReferences == 0)
        misuse("UCKeyTranslate with layout data whose layout source has been released");
      return made->layout.keys;
    }
    return nullptr;
  }

  // The keyboard type of the state that served the latest copy call (before
  // the first call, the first state's): the type changes where the sources do.
  UInt8 keyboardType() {
    ++keyboardTypeReads_;
    unsigned long latest = copyCalls_ == 0 ? 0 : copyCalls_ - 1;
    return stateForCopy(description_, latest).layout->keyboardType;
  }

  void countTranslation() { ++translations_; }

 private:
  TeskCompatInputSource *makeSource(const SourceSetting &setting, TeskCompatData *layoutData) {
    if (setting.presence == SourceSetting::Presence::absent) return nullptr;
    auto source = std::make_unique<TeskCompatInputSource>();
    if (setting.presence == SourceSetting::Presence::named) {
      auto identifier = std::make_unique<TeskCompatString>();
      identifier->text = setting.text;
      source->identifier = identifier.get();
      strings_.push_back(std::move(identifier));
    }
    source->layoutData = layoutData;
    if (layoutData != nullptr) layoutData->owner = source.get();
    sources_.push_back(std::move(source));
    return sources_.back().get();
  }

  // Layout data with the key table `keys` (kept in description_, which lives as
  // long as the stand-in).
  TeskCompatData *layoutDataFor(LayoutData setting, const KeyLayout &keys) {
    if (setting == LayoutData::absent) return nullptr;
    auto data = std::make_unique<TeskCompatData>();
    data->layout.keys = &keys;
    if (setting == LayoutData::present) data->bytes = reinterpret_cast<const UInt8 *>(&data->layout);
    data_.push_back(std::move(data));
    return data_.back().get();
  }

  Object *find(CFTypeRef object) {
    for (const auto &made : sources_) {
      if (made.get() == object) return made.get();
    }
    for (const auto &made : strings_) {
      if (made.get() == object) return made.get();
    }
    for (const auto &made : data_) {
      if (made.get() == object) return made.get();
    }
    if (object == &inputSourceIdKey) return &inputSourceIdKey;
    if (object == &unicodeKeyLayoutDataKey) return &unicodeKeyLayoutDataKey;
    return nullptr;
  }

  void writeReport() const {
    if (reportPath_.empty()) return;
    std::FILE *file = std::fopen(reportPath_.c_str(), "we");
    if (file == nullptr) return;
    std::fprintf(file,
                 "{\"copyCalls\":%lu,\"copied\":%lu,\"released\":%lu,\"live\":%ld,"
                 "\"keyboardTypeReads\":%lu,\"translations\":%lu}\n",
                 copyCalls_, copied_, released_, static_cast<long>(copied_ - released_),
                 keyboardTypeReads_, translations_);
    std::fclose(file);
  }

  LayoutDescription description_;
  std::string reportPath_;
  std::vector<std::unique_ptr<TeskCompatInputSource>> sources_;
  std::vector<std::unique_ptr<TeskCompatString>> strings_;
  std::vector<std::unique_ptr<TeskCompatData>> data_;
  std::vector<ServedState> served_;
  unsigned long copyCalls_ = 0;
  unsigned long copied_ = 0;
  unsigned long released_ = 0;
  unsigned long keyboardTypeReads_ = 0;
  unsigned long translations_ = 0;
};

StandIn &standIn() {
  static StandIn instance;
  return instance;
}

}  // namespace
}  // namespace compat_carbon

using compat_carbon::standIn;

extern "C" {

const CFStringRef kTISPropertyInputSourceID = &compat_carbon::inputSourceIdKey;
const CFStringRef kTISPropertyUnicodeKeyLayoutData = &compat_carbon::unicodeKeyLayoutDataKey;

void CFRelease(CFTypeRef object) { standIn().release(object); }

CFIndex CFStringGetLength(CFStringRef string) {
  return static_cast<CFIndex>(standIn().string(string).units().size());
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // One UTF-16 code unit takes at most three bytes of UTF-8 (a pair takes four).
  constexpr CFIndex notFound = -1;
  if (encoding != kCFStringEncodingUTF8 || length < 0 ||
      length > std::numeric_limits<CFIndex>::max() / 3)
    return notFound;
  return length * 3;
}

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen) {
  const std::u16string &units = standIn().string(string).units();
  if (range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) > units.size() ||
      static_cast<size_t>(range.length) > units.size() - static_cast<size_t>(range.location))
    compat_carbon::misuse("CFStringGetBytes with a range outside the string");
  // Only UTF-8 without a byte order mark is served; anything else converts
  // nothing, which a caller sees as a failed conversion.
  if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation) {
    if (usedBufLen != nullptr) *usedBufLen = 0;
    return 0;
  }
  std::u16string_view part = std::u16string_view(units).substr(
      static_cast<size_t>(range.location), static_cast<size_t>(range.length));
  return compat_carbon::convertToUtf8(part, lossByte, buffer, maxBufLen, usedBufLen);
}

const UInt8 *CFDataGetBytePtr(CFDataRef data) { return standIn().heldData(data).bytes; }

TISInputSourceRef TISCopyCurrentKeyboardInputSource(void) {
  return standIn().copyCurrent(false);
}

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void) {
  return standIn().copyCurrent(true);
}

void *TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef propertyKey) {
  const TeskCompatInputSource &served = standIn().heldSource(source);
  const TeskCompatString &key = standIn().string(propertyKey);
  const void *value = nullptr;
  if (key.utf8() == compat_carbon::inputSourceIdKey.utf8()) value = served.identifier;
  if (key.utf8() == compat_carbon::unicodeKeyLayoutDataKey.utf8()) value = served.layoutData;
  return const_cast<void *>(value);
}

UInt8 LMGetKbdType(void) { return standIn().keyboardType(); }

OSStatus UCKeyTranslate(const UCKeyboardLayout *keyLayoutPtr, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        OptionBits keyTranslateOptions, UInt32 *deadKeyState,
                        UniCharCount maxStringLength, UniCharCount *actualStringLength,
                        UniChar unicodeString[]) {
  standIn().countTranslation();
  const compat_carbon::KeyLayout *layout = standIn().layoutAt(keyLayoutPtr);
  if (layout == nullptr) return compat_carbon::paramErr;
  return compat_carbon::translateKey(*layout, virtualKeyCode, keyAction, modifierKeyState,
                                     keyboardType, keyTranslateOptions, deadKeyState,
                                     maxStringLength, actualStringLength, unicodeString);
}

}  // extern "C"
