// The object runtime's functions on a host whose runtime is GCC's libobjc,
// with the one answer that differs from Apple's runtime brought to Apple's
// form: method_copyReturnType here keeps the stack offset that follows the
// return type in the method's encoding ("@16"), where Apple's gives the
// return type alone ("@"). The stand-in gives the return type alone.
#pragma once
#include_next <objc/runtime.h>
#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

// The return type of a method, as a string that the caller releases with free.
char *teskMethodCopyReturnType(Method method);

#ifdef __cplusplus
}
#endif

#define method_copyReturnType teskMethodCopyReturnType
