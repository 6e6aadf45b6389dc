// The process's and thread's questions, and the runtime answer that the
// stand-in headers give in Apple's form.
#include <Foundation/Foundation.h>

#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "os_version.h"
#include "type_encoding.h"

char *teskMethodCopyReturnType(Method method) {
  if (method == nullptr) return nullptr;
  const char *encoding = method_getTypeEncoding(method);
  if (encoding == nullptr) return strdup("");
  return strndup(encoding, tesk_objc::firstTypeLength(encoding));
}

namespace {

tesk_objc::VersionNumbers runningSystemVersion() {
  tesk_objc::VersionNumbers version;
  if (tesk_objc::parseVersionText(getenv("TESK_COMPAT_OS_VERSION"), version)) return version;
  struct utsname names;
  if (uname(&names) == 0) tesk_objc::parseVersionText(names.release, version);
  return version;
}

}  // namespace

@implementation NSProcessInfo

// One object for the life of the process, made on first use.
+ (NSProcessInfo *)processInfo {
  static NSProcessInfo *const shared = [[NSProcessInfo alloc] init];
  return shared;
}

- (NSOperatingSystemVersion)operatingSystemVersion {
  const tesk_objc::VersionNumbers version = runningSystemVersion();
  return NSOperatingSystemVersion{version.major, version.minor, version.patch};
}

@end

@implementation NSThread

+ (BOOL)isMainThread {
  // The first thread of a Linux process has the process's own id.
  return gettid() == getpid();
}

@end
