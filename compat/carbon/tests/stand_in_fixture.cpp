// A client of compat's input-source stand-in that uses the references it gets
// in one chosen way, so the tests can see what the stand-in serves, reports or
// refuses.
#include "compat/carbon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

namespace {

CFStringRef identifierOf(TISInputSourceRef source) {
  if (source == nullptr) return nullptr;
  return static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID));
}

const UCKeyboardLayout *layoutOf(TISInputSourceRef layoutSource) {
  auto data = static_cast<CFDataRef>(
      TISGetInputSourceProperty(layoutSource, kTISPropertyUnicodeKeyLayoutData));
  if (data == nullptr) return nullptr;
  return reinterpret_cast<const UCKeyboardLayout *>(CFDataGetBytePtr(data));
}

// What a key gives in one modifier state, as UTF-8 ("-" for nothing, or the
// failing status).
std::string translated(const UCKeyboardLayout *layout, UInt16 keyCode, UInt32 modifiers) {
  UniChar units[8] = {};
  UniCharCount length = 0;
  UInt32 deadKeyState = 0;
  OSStatus status = UCKeyTranslate(layout, keyCode, kUCKeyActionDown, modifiers, LMGetKbdType(),
                                   kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 8, &length,
                                   units);
  if (status != noErr) return "status" + std::to_string(status);
  if (length == 0) return "-";
  std::string text;
  for (UniCharCount i = 0; i < length; ++i) {
    if (units[i] >= 0x80) return "non-ASCII";
    text.push_back(static_cast<char>(units[i]));
  }
  return text;
}

// One reading, as the program makes one: both sources copied, the identifier,
// the keyboard type and key 0 in both states through the layout source's data,
// then both released. Prints "<identifier> <type> <unshifted> <shifted>".
void printReading() {
  TISInputSourceRef keyboard = TISCopyCurrentKeyboardInputSource();
  TISInputSourceRef layoutSource = TISCopyCurrentKeyboardLayoutInputSource();
  std::string id = "-";
  if (CFStringRef identifier = identifierOf(keyboard)) {
    char text[64];
    CFIndex used = 0;
    CFStringGetBytes(identifier, CFRangeMake(0, CFStringGetLength(identifier)),
                     kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8 *>(text),
                     sizeof text, &used);
    id.assign(text, static_cast<size_t>(used));
  }
  const UCKeyboardLayout *layout = layoutSource != nullptr ? layoutOf(layoutSource) : nullptr;
  std::printf("%s %u %s %s\n", id.c_str(), static_cast<unsigned>(LMGetKbdType()),
              translated(layout, 0, 0).c_str(), translated(layout, 0, shiftKey >> 8).c_str());
  if (keyboard != nullptr) CFRelease(keyboard);
  if (layoutSource != nullptr) CFRelease(layoutSource);
}

// The identifier's bytes as CFStringGetBytes gives them into a buffer of
// `size` bytes (or none, for size 0): "<converted> <used> <bytes in hex>".
void printIdentifierBytes(CFStringRef identifier, CFIndex size) {
  UInt8 bytes[256];
  CFIndex used = -1;
  CFIndex converted = CFStringGetBytes(identifier, CFRangeMake(0, CFStringGetLength(identifier)),
                                       kCFStringEncodingUTF8, 0, false,
                                       size == 0 ? nullptr : bytes, size, &used);
  std::printf("%ld %ld ", static_cast<long>(converted), static_cast<long>(used));
  for (CFIndex i = 0; size != 0 && i < used; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  // Some uses end with SIGABRT; they leave no core file behind.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const char *use = argc > 1 ? argv[1] : "";
  if (std::strcmp(use, "readings") == 0) {
    int count = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < count; ++i) printReading();
    return 0;
  }
  TISInputSourceRef keyboard = TISCopyCurrentKeyboardInputSource();
  TISInputSourceRef layout = TISCopyCurrentKeyboardLayoutInputSource();
  if (std::strcmp(use, "peak-memory") == 0) {
    // The most memory this process has held, in kB, with every state of the
    // description served.
    std::FILE *status = std::fopen("/proc/self/status", "re");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%ld\n", std::strtol(line + 6, nullptr, 10));
    if (status != nullptr) std::fclose(status);
  }
  if (std::strcmp(use, "keep-one") == 0) {
    if (keyboard != nullptr) CFRelease(keyboard);
    return 0;
  }
  if (std::strcmp(use, "release-twice") == 0) {
    CFRelease(keyboard);
    CFRelease(keyboard);
  } else if (std::strcmp(use, "release-property") == 0) {
    CFRelease(TISGetInputSourceProperty(keyboard, kTISPropertyInputSourceID));
  } else if (std::strcmp(use, "release-null") == 0) {
    CFRelease(nullptr);
  } else if (std::strcmp(use, "property-after-release") == 0) {
    CFRelease(keyboard);
    identifierOf(keyboard);
  } else if (std::strcmp(use, "bytes-after-release") == 0) {
    auto data = static_cast<CFDataRef>(
        TISGetInputSourceProperty(layout, kTISPropertyUnicodeKeyLayoutData));
    CFRelease(layout);
    CFDataGetBytePtr(data);
  } else if (std::strcmp(use, "translate-after-release") == 0) {
    const UCKeyboardLayout *keys = layoutOf(layout);
    CFRelease(layout);
    translated(keys, 0, 0);
  } else if (std::strcmp(use, "bytes-out-of-range") == 0) {
    CFStringRef id = identifierOf(keyboard);
    UInt8 bytes[8];
    CFStringGetBytes(id, CFRangeMake(1, CFStringGetLength(id)), kCFStringEncodingUTF8, 0, false,
                     bytes, sizeof bytes, nullptr);
  } else if (std::strcmp(use, "translate-with-a-second-reference") == 0) {
    // The first reference goes, a second one to the same source is still held.
    const UCKeyboardLayout *keys = layoutOf(layout);
    TISInputSourceRef again = TISCopyCurrentKeyboardLayoutInputSource();
    CFRelease(layout);
    layout = again;
    std::printf("%s\n", translated(keys, 0, 0).c_str());
  } else if (std::strcmp(use, "identifier") == 0) {
    CFStringRef id = identifierOf(keyboard);
    std::printf("%ld\n", static_cast<long>(CFStringGetLength(id)));
    for (CFIndex size : {CFIndex{256}, CFIndex{0}, CFIndex{2}, CFIndex{14}})
      printIdentifierBytes(id, size);
  }
  if (keyboard != nullptr) CFRelease(keyboard);
  if (layout != nullptr) CFRelease(layout);
  return 0;
}
