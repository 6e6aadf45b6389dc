// A client of compat's input-source stand-in that uses the references it gets
// in one chosen way, so the tests can see what the stand-in reports or refuses.
#include "compat/carbon.h"

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

int main(int argc, char **argv) {
  // Some uses end with SIGABRT; they leave no core file behind.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const char *use = argc > 1 ? argv[1] : "";
  TISInputSourceRef keyboard = TISCopyCurrentKeyboardInputSource();
  TISInputSourceRef layout = TISCopyCurrentKeyboardLayoutInputSource();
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
  } else if (std::strcmp(use, "identifier") == 0) {
    auto id = static_cast<CFStringRef>(TISGetInputSourceProperty(keyboard, kTISPropertyInputSourceID));
    char text[256];
    if (id != nullptr && CFStringGetCString(id, text, sizeof text, kCFStringEncodingUTF8))
      std::printf("%s %ld\n", text, static_cast<long>(CFStringGetLength(id)));
    char small[2];
    if (id != nullptr && CFStringGetCString(id, small, sizeof small, kCFStringEncodingUTF8))
      std::printf("fits in 2\n");
  }
  if (keyboard != nullptr) CFRelease(keyboard);
  if (layout != nullptr) CFRelease(layout);
  return 0;
}
