// The install procedure that both addons share: a method is found by the
// caller, checked against the signature that the replacement is written for,
// and its implementation is saved and replaced, once for the life of the
// process.
#pragma once
#include <objc/runtime.h>

namespace tesk_addon {

struct MethodSignature {
  // Counting the receiver and the selector: 2 for a method without parameters.
  unsigned argumentCount;
  // The whole return type encoding, one character ('@' an object, 'B' a bool).
  char returnType;
};

bool hasSignature(Method method, MethodSignature expected);

// With `saved` already set, succeeds without doing anything. Otherwise fails
// for a missing method or another signature, and when the image that holds
// `replacement` cannot be kept loaded for the life of the process (the method
// is then left alone); else stores the method's current implementation in
// `saved`, sets `replacement`, and succeeds. `saved` is written before the
// replacement can run, and never again. The test of `saved` and the swap are
// one step under a lock that every install of the process takes: two threads
// that configure at once install once, and the second never saves the
// replacement as the original.
bool replaceOnce(IMP &saved, Method method, MethodSignature expected, IMP replacement);

// Whether `saved` holds an installed original; safe against an install on
// another thread.
bool isInstalled(const IMP &saved);

}  // namespace tesk_addon
