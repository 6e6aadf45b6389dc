// Test-only, preloaded into Node (LD_PRELOAD): a dynamic loader that cannot
// keep an image loaded. It refuses the one request that marks an image already
// loaded as never to be unloaded (RTLD_NOLOAD with RTLD_NODELETE), as a loader
// would that finds no such image or cannot mark it, and passes every other
// dlopen to the real loader, so Node still loads its modules.
#include <dlfcn.h>

namespace {

using OpenFunction = void *(*)(const char *, int);

OpenFunction realOpen() {
  static const OpenFunction next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "dlopen"));
  return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void *dlopen(const char *path, int mode) {
  if ((mode & RTLD_NOLOAD) != 0 && (mode & RTLD_NODELETE) != 0) return nullptr;
  const OpenFunction next = realOpen();
  return next == nullptr ? nullptr : next(path, mode);
}
