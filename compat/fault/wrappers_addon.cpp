// The calls of the addons' install procedures and module frame that can fail,
// failed on request (-Wl,--wrap in a fault test build of an addon,
// tesk_fault_wrap(... addon)): the loader's dladdr and dlopen, the object
// runtime's method lookups and type copy, and the Node-API calls of the frame.
// Each refusal takes the call's own form of failure: 0 or null, or
// napi_generic_failure. Declared with plain pointers: every argument and
// result here is a pointer, a size, a bool or an enum, passed as the C
// functions take them.
#include <stddef.h>

#include "compat/fault.h"

namespace {

constexpr int napi_generic_failure = 9;

bool refused(const char *call) { return compat::fault::should_fail(call) != 0; }

}  // namespace

extern "C" {

int __real_dladdr(const void *address, void *info);
void *__real_dlopen(const char *path, int mode);
void *__real_class_getClassMethod(void *cls, void *selector);
void *__real_class_getInstanceMethod(void *cls, void *selector);
char *__real_method_copyReturnType(void *method);
int __real_napi_create_function(void *env, const char *name, size_t length, void *callback,
                                void *data, void **result);
int __real_napi_get_boolean(void *env, bool value, void **result);
int __real_napi_set_named_property(void *env, void *object, const char *name, void *value);

int __wrap_dladdr(const void *address, void *info) {
  return refused("dladdr") ? 0 : __real_dladdr(address, info);
}

void *__wrap_dlopen(const char *path, int mode) {
  return refused("dlopen") ? nullptr : __real_dlopen(path, mode);
}

void *__wrap_class_getClassMethod(void *cls, void *selector) {
  return refused("class_getClassMethod") ? nullptr : __real_class_getClassMethod(cls, selector);
}

void *__wrap_class_getInstanceMethod(void *cls, void *selector) {
  return refused("class_getInstanceMethod") ? nullptr
                                             : __real_class_getInstanceMethod(cls, selector);
}

char *__wrap_method_copyReturnType(void *method) {
  return refused("method_copyReturnType") ? nullptr : __real_method_copyReturnType(method);
}

int __wrap_napi_create_function(void *env, const char *name, size_t length, void *callback,
                                void *data, void **result) {
  if (refused("napi_create_function")) return napi_generic_failure;
  return __real_napi_create_function(env, name, length, callback, data, result);
}

int __wrap_napi_get_boolean(void *env, bool value, void **result) {
  return refused("napi_get_boolean") ? napi_generic_failure
                                     : __real_napi_get_boolean(env, value, result);
}

int __wrap_napi_set_named_property(void *env, void *object, const char *name, void *value) {
  return refused("napi_set_named_property") ? napi_generic_failure
                                            : __real_napi_set_named_property(env, object, name, value);
}

}  // extern "C"
