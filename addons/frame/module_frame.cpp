// Registration of an addon as a Node-API module. No Node library is linked:
// the napi_* functions are found in the host process when the module loads.
#define NAPI_VERSION 8
#include <node_api.h>

#include <cstdint>

#include "module_frame.h"

namespace {

// Behind the JavaScript "configure": its arguments and receiver are never
// read. Should Node fail to make the boolean, the call gives undefined.
napi_value configureCallback(napi_env env, napi_callback_info) {
  const bool installed = tesk_addon::runInstallProcedure();
  napi_value result = nullptr;
  if (napi_get_boolean(env, installed, &result) != napi_ok) return nullptr;
  return result;
}

}  // namespace

// The module's exports object gains "configure" and is returned itself. When
// Node cannot make or attach the function, the exports object is returned
// without it, and an exception that Node left pending reaches require().
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_value configure = nullptr;
  if (napi_create_function(env, "configure", NAPI_AUTO_LENGTH, configureCallback, nullptr,
                           &configure) != napi_ok) {
    return exports;
  }
  napi_set_named_property(env, exports, "configure", configure);
  return exports;
}

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }
