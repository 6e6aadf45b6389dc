#include "image_pin.h"

#include <dlfcn.h>

namespace tesk_addon {
namespace {

// The path under which the dynamic loader holds the image that contains this
// function, or null.
const char *thisImagePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void *>(&thisImagePath), &info) == 0) return nullptr;
  return info.dli_fname;
}

}  // namespace

bool pinThisImage() {
  const char *path = thisImagePath();
  if (path == nullptr) return false;
  // RTLD_NOLOAD: only an image that is already loaded is opened, so this can
  // never load a second copy from a file that changed since.
  void *image = dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  if (image == nullptr) return false;
  dlclose(image);
  return true;
}

}  // namespace tesk_addon
