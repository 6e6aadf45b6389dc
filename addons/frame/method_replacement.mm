#include "method_replacement.h"

#include <pthread.h>
#include <stdlib.h>

#include "image_pin.h"

namespace tesk_addon {
namespace {

bool hasReturnType(Method method, char expected) {
  char *type = method_copyReturnType(method);
  const bool matches = type != nullptr && type[0] == expected && type[1] == '\0';
  free(type);
  return matches;
}

}  // namespace

bool hasSignature(Method method, MethodSignature expected) {
  return method_getNumberOfArguments(method) == expected.argumentCount &&
         hasReturnType(method, expected.returnType);
}

namespace {

// Taken only by installs, never by a replacement that runs.
pthread_mutex_t installLock = PTHREAD_MUTEX_INITIALIZER;

bool replaceLocked(IMP &saved, Method method, MethodSignature expected, IMP replacement) {
  if (isInstalled(saved)) return true;
  if (method == nullptr || !hasSignature(method, expected)) return false;
  // The method will point into this image for the rest of the process: an
  // image that may still be unloaded must not be installed from.
  if (!pinThisImage()) return false;
  __atomic_store_n(&saved, method_getImplementation(method), __ATOMIC_RELEASE);
  method_setImplementation(method, replacement);
  return true;
}

}  // namespace

bool isInstalled(const IMP &saved) { return __atomic_load_n(&saved, __ATOMIC_ACQUIRE) != nullptr; }

bool replaceOnce(IMP &saved, Method method, MethodSignature expected, IMP replacement) {
  pthread_mutex_lock(&installLock);
  const bool installed = replaceLocked(saved, method, expected, replacement);
  pthread_mutex_unlock(&installLock);
  return installed;
}

}  // namespace tesk_addon
