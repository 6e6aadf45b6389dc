// The Node-API side of the test-only control module: converts the tests'
// JavaScript values, holds the autorelease pool of a call, and catches the
// C++ exception that a job call may let through (C++ catches belong in C++
// files on this object runtime).
#define NAPI_VERSION 8
#include <dlfcn.h>
#include <node_api.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "control.h"

using tesk_control::TreeValue;

namespace {

// A failed Node-API call leaves an exception pending or is a fault of the
// test itself; either way the control function gives up with undefined.
#define CHECK(call)                         \
  do {                                      \
    if ((call) != napi_ok) return nullptr;  \
  } while (0)

// A type of its own lets callJobDictionary catch just the exception that raiseForeignException
// throws; another std::runtime_error would not be mistaken for it.
struct ForeignException : std::runtime_error {
  ForeignException() : std::runtime_error("a C++ exception from map:") {}
};

// Ties an autorelease pool to a C++ scope, so the pool is popped on an early return and while an
// exception unwinds, not just at the normal end. Copying is deleted because two owners would pop
// the same pool twice. Scopes that nest pop in reverse order of their pushes.
class PoolScope {
 public:
  PoolScope() : pool_(tesk_control::pushPool()) {}
  ~PoolScope() { tesk_control::popPool(pool_); }
  PoolScope(const PoolScope &) = delete;
  PoolScope &operator=(const PoolScope &) = delete;

 private:
  void *pool_;
};

// Reads in two passes: the first, without a buffer, asks for the length in bytes, the second
// copies. For "abc" the length is 3 and the buffer 4, since Node also writes a terminating zero. A
// value that is not a string gives false and leaves `out` as it was.
bool readString(napi_env env, napi_value value, std::string &out) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  std::vector<char> buffer(length + 1);
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &length) != napi_ok) return false;
  // Assigned by length and not as a C string, so a zero byte inside the text does not cut it
  // short.
  out.assign(buffer.data(), length);
  return true;
}

// Gives null both when the call fails and when JavaScript passed too few arguments: Node sets
// `count` to the number really passed, so index 1 of a one-argument call is refused. An explicit
// undefined still counts as passed. `index` must stay below 4, the size of the array.
napi_value argument(napi_env env, napi_callback_info info, size_t index) {
  size_t count = 4;
  napi_value arguments[4] = {};
  if (napi_get_cb_info(env, info, &count, arguments, nullptr, nullptr) != napi_ok || index >= count) return nullptr;
  return arguments[index];
}

// Converts a JavaScript value recursively into an empty `out`; items are appended, so a used tree
// would keep its old ones. Numbers, booleans and functions have no counterpart and give false, as
// does a failure at any level below. After false `out` may be half filled and must be dropped.
bool readTree(napi_env env, napi_value value, TreeValue &out, int depth = 0) {
  // The root has depth 0, so values down to depth 16 are read and one at depth 17 fails the whole
  // tree. An object that contains itself ends here instead of exhausting the stack.
  if (depth > 16) return false;
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  // Undefined is folded into null, so a hole in an array becomes a Null item and the items after
  // it keep their indexes.
  if (type == napi_null || type == napi_undefined) {
    out.kind = TreeValue::Kind::Null;
    return true;
  }
  if (type == napi_string) {
    out.kind = TreeValue::Kind::String;
    return readString(env, value, out.text);
  }
  if (type != napi_object) return false;
  bool isArray = false;
  if (napi_is_array(env, value, &isArray) != napi_ok) return false;
  // One loop serves both shapes: for an array `keys` is the array itself, for a dictionary it is
  // replaced by the array of property names.
  napi_value keys = value;
  if (!isArray) {
    out.kind = TreeValue::Kind::Dictionary;
    if (napi_get_property_names(env, value, &keys) != napi_ok) return false;
  } else {
    out.kind = TreeValue::Kind::Array;
  }
  uint32_t length = 0;
  if (napi_get_array_length(env, keys, &length) != napi_ok) return false;
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    if (napi_get_element(env, keys, i, &element) != napi_ok) return false;
    if (isArray) {
      out.items.emplace_back();
      if (!readTree(env, element, out.items.back(), depth + 1)) return false;
      continue;
    }
    std::string key;
    napi_value member;
    if (!readString(env, element, key) || napi_get_property(env, value, element, &member) != napi_ok) return false;
    // Key and item are appended in the same round, which keeps keys[i] the key of items[i];
    // makeTree relies on that pairing.
    out.keys.push_back(key);
    out.items.emplace_back();
    if (!readTree(env, member, out.items.back(), depth + 1)) return false;
  }
  return true;
}

// Like the other make functions, takes the environment and one value and gives null on failure,
// the shape that makeArray and setMember expect.
napi_value makeString(napi_env env, const std::string &text) {
  napi_value value;
  CHECK(napi_create_string_utf8(env, text.data(), text.size(), &value));
  return value;
}

napi_value makeBoolean(napi_env env, bool flag) {
  napi_value value;
  CHECK(napi_get_boolean(env, flag, &value));
  return value;
}

napi_value makeNumber(napi_env env, double number) {
  napi_value value;
  CHECK(napi_create_double(env, number, &value));
  return value;
}

// The way back from readTree. A nested value that could not be made is null, which Node refuses as
// an element or property, so a failure deep in the tree makes the whole result null.
napi_value makeTree(napi_env env, const TreeValue &tree) {
  napi_value value;
  switch (tree.kind) {
    case TreeValue::Kind::Null:
      CHECK(napi_get_null(env, &value));
      return value;
    case TreeValue::Kind::String:
      return makeString(env, tree.text);
    case TreeValue::Kind::Array:
      CHECK(napi_create_array_with_length(env, tree.items.size(), &value));
      for (size_t i = 0; i < tree.items.size(); ++i) {
        CHECK(napi_set_element(env, value, static_cast<uint32_t>(i), makeTree(env, tree.items[i])));
      }
      return value;
    case TreeValue::Kind::Dictionary:
      CHECK(napi_create_object(env, &value));
      for (size_t i = 0; i < tree.items.size(); ++i) {
        CHECK(napi_set_named_property(env, value, tree.keys[i].c_str(), makeTree(env, tree.items[i])));
      }
      return value;
    // An object of another class cannot be rebuilt in JavaScript, so its class name stands in:
    // text "NSDate" becomes {"$class": "NSDate"}.
    case TreeValue::Kind::Other:
      CHECK(napi_create_object(env, &value));
      CHECK(napi_set_named_property(env, value, "$class", makeString(env, tree.text)));
      return value;
  }
  return nullptr;
}

// `make` converts one item; makeString, makeBoolean and makeTree all fit. An item it cannot make
// is null, which napi_set_element refuses, so the result is a full array or null, not one with
// gaps.
template <typename Item, typename Make>
napi_value makeArray(napi_env env, const std::vector<Item> &items, Make make) {
  napi_value array;
  CHECK(napi_create_array_with_length(env, items.size(), &array));
  for (size_t i = 0; i < items.size(); ++i) {
    CHECK(napi_set_element(env, array, static_cast<uint32_t>(i), make(env, items[i])));
  }
  return array;
}

// Accepts a null value and reports it as a failure, so the result of a make function can be passed
// in unchecked and calls can be chained with &&.
bool setMember(napi_env env, napi_value object, const char *name, napi_value value) {
  return value != nullptr && napi_set_named_property(env, object, name, value) == napi_ok;
}

// A property that does not exist comes back as JavaScript's undefined, not as null; null means
// that the lookup itself failed. Callers therefore test for null and for the type.
napi_value member(napi_env env, napi_value object, const char *name) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
  return value;
}

// A missing member or one of another type reads as the empty string, so the caller cannot tell it
// from "".
std::string stringMember(napi_env env, napi_value object, const char *name) {
  std::string text;
  napi_value value = member(env, object, name);
  napi_valuetype type;
  if (value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == napi_string) readString(env, value, text);
  return text;
}

// A missing member or one that is not a number leaves the initial 0 in place.
double numberMember(napi_env env, napi_value object, const char *name) {
  double number = 0;
  napi_value value = member(env, object, name);
  if (value != nullptr) napi_get_value_double(env, value, &number);
  return number;
}

// defineUpdater(signature) -> boolean
napi_value defineUpdater(napi_env env, napi_callback_info info) {
  // Without a string argument the JavaScript caller gets undefined, which differs from the false
  // that the object side can answer.
  std::string signature;
  napi_value value = argument(env, info, 0);
  if (value == nullptr || !readString(env, value, signature)) return nullptr;
  // The qualification is needed: the bare name would mean this callback, not the function of
  // control.h.
  return makeBoolean(env, tesk_control::defineUpdater(signature));
}

// An optional array of indexes; anything else counts as none.
bool readIndexes(napi_env env, napi_value list, std::vector<size_t> &out) {
  bool isArray = false;
  if (list == nullptr || napi_is_array(env, list, &isArray) != napi_ok || !isArray) return true;
  uint32_t length = 0;
  if (napi_get_array_length(env, list, &length) != napi_ok) return false;
  // One element that is not a number rejects the list, and with it the job call; that is stricter
  // than a missing list, which counts as empty.
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    uint32_t index = 0;
    if (napi_get_element(env, list, i, &element) != napi_ok || napi_get_value_uint32(env, element, &index) != napi_ok) {
      return false;
    }
    out.push_back(index);
  }
  return true;
}

// Only a bad index list makes this false. `values` that are missing, not an array or not fully
// readable leave call.values empty: [5], for example, holds a number, so readTree refuses it and
// no value is sent.
bool readJobCall(napi_env env, napi_value options, tesk_control::JobCall &call) {
  call.result = stringMember(env, options, "result");
  call.map = stringMember(env, options, "map");
  TreeValue values;
  napi_value list = member(env, options, "values");
  if (list != nullptr && readTree(env, list, values) && values.kind == TreeValue::Kind::Array) call.values = values.items;
  return readIndexes(env, member(env, options, "raisingCopyAt"), call.raisingCopyAt) &&
         readIndexes(env, member(env, options, "mutableAt"), call.mutableAt) &&
         readIndexes(env, member(env, options, "countedAt"), call.countedAt);
}

// Turns the outcome into one JavaScript object. The && chain stops at the first member that cannot
// be made or set, and a partial object is dropped in favour of null.
napi_value describeJobOutcome(napi_env env, const tesk_control::JobOutcome &outcome) {
  napi_value result;
  CHECK(napi_create_object(env, &result));
  const bool complete =
      setMember(env, result, "foreignException", makeBoolean(env, false)) &&
      setMember(env, result, "returnedSameObject", makeBoolean(env, outcome.returnedSameObject)) &&
      setMember(env, result, "returnedValues", makeBoolean(env, outcome.returnedValues)) &&
      setMember(env, result, "values", makeArray(env, outcome.values, makeTree)) &&
      setMember(env, result, "sameAsInput", makeArray(env, outcome.sameAsInput, makeBoolean)) &&
      setMember(env, result, "entriesShared", makeArray(env, outcome.entriesShared, makeBoolean)) &&
      setMember(env, result, "inputsAfter", makeArray(env, outcome.inputsAfter, makeTree)) &&
      setMember(env, result, "returned", makeTree(env, outcome.returned)) &&
      setMember(env, result, "originalCalls", makeNumber(env, outcome.originalCalls));
  return complete ? result : nullptr;
}

// callJobDictionary({result, values, map, raisingCopyAt, mutableAt}) -> outcome
napi_value callJobDictionary(napi_env env, napi_callback_info info) {
  napi_value options = argument(env, info, 0);
  tesk_control::JobCall call;
  if (options == nullptr || !readJobCall(env, options, call)) return nullptr;
  try {
    // Declared inside the try block so that a foreign exception pops the pool before the handler
    // runs. The outcome is also described while the pool is still open.
    PoolScope pool;
    const tesk_control::JobOutcome outcome = tesk_control::callJobDictionary(call);
    return describeJobOutcome(env, outcome);
  } catch (const ForeignException &) {
    // No outcome exists on this path, so the object holds foreignException alone; the other
    // members read as undefined in the tests.
    napi_value result;
    CHECK(napi_create_object(env, &result));
    if (!setMember(env, result, "foreignException", makeBoolean(env, true))) return nullptr;
    return result;
  }
}

// liveCopies() -> the mutable copies of counted values still alive
napi_value liveCopies(napi_env env, napi_callback_info) { return makeNumber(env, tesk_control::liveCopies()); }

// implementation(name) -> {state, address}
napi_value implementation(napi_env env, napi_callback_info info) {
  std::string name;
  napi_value value = argument(env, info, 0);
  if (value == nullptr || !readString(env, value, name)) return nullptr;
  const tesk_control::Implementation found = tesk_control::implementationOf(name);
  napi_value result;
  CHECK(napi_create_object(env, &result));
  if (!setMember(env, result, "state", makeString(env, found.state)) ||
      !setMember(env, result, "address", makeString(env, found.address))) {
    return nullptr;
  }
  return result;
}

// An empty string sets hasCharacters, while a missing, null or non-string member leaves it false,
// so a test can tell an event with "" from one without characters. The numbers pass through a
// double, which holds whole values up to 2^53 exactly: a mask of 1048576 (1 << 20) arrives
// unchanged.
tesk_control::KeyEvent readKeyEvent(napi_env env, napi_value options) {
  tesk_control::KeyEvent event;
  event.type = static_cast<unsigned long>(numberMember(env, options, "type"));
  event.modifierFlags = static_cast<unsigned long>(numberMember(env, options, "modifierFlags"));
  napi_value characters = member(env, options, "characters");
  napi_valuetype type;
  if (characters != nullptr && napi_typeof(env, characters, &type) == napi_ok && type == napi_string) {
    event.hasCharacters = readString(env, characters, event.characters);
  }
  return event;
}

// performKeyEquivalent({type, modifierFlags, characters}) -> outcome
napi_value performKeyEquivalent(napi_env env, napi_callback_info info) {
  napi_value options = argument(env, info, 0);
  if (options == nullptr) return nullptr;
  const tesk_control::KeyEvent event = readKeyEvent(env, options);
  const tesk_control::KeyEquivalentOutcome outcome = tesk_control::performKeyEquivalent(event);
  napi_value result;
  CHECK(napi_create_object(env, &result));
  const bool complete =
      setMember(env, result, "handled", makeBoolean(env, outcome.handled)) &&
      setMember(env, result, "menuOwnCalls", makeNumber(env, outcome.menuOwnCalls)) &&
      setMember(env, result, "itemActions", makeNumber(env, outcome.itemActions)) &&
      setMember(env, result, "asked", makeArray(env, outcome.asked, makeString)) &&
      setMember(env, result, "askedBeforeMenu", makeArray(env, outcome.askedBeforeMenu, makeString));
  return complete ? result : nullptr;
}

// Falls back to 1 for a missing argument, a non-number or anything below 1, so a mean is never
// taken over zero calls: 0 and -5 give 1, 1000 stays 1000.
long countArgument(napi_env env, napi_callback_info info, size_t index) {
  int64_t count = 0;
  napi_value value = argument(env, info, index);
  if (value == nullptr || napi_get_value_int64(env, value, &count) != napi_ok || count < 1) return 1;
  return static_cast<long>(count);
}

// timeJobDictionary(count) -> nanoseconds per call
napi_value timeJobDictionary(napi_env env, napi_callback_info info) {
  const long count = countArgument(env, info, 0);
  // One pool spans the whole timed run and is popped after the result has been made, so popping it
  // is not part of the measured time.
  PoolScope pool;
  return makeNumber(env, tesk_control::timeJobDictionary(count));
}

// timeKeyEquivalent({type, modifierFlags, characters}, count) -> nanoseconds per call
napi_value timeKeyEquivalent(napi_env env, napi_callback_info info) {
  napi_value options = argument(env, info, 0);
  if (options == nullptr) return nullptr;
  const tesk_control::KeyEvent event = readKeyEvent(env, options);
  return makeNumber(env, tesk_control::timeKeyEquivalent(event, countArgument(env, info, 1)));
}

// apiVersion(path) -> the module's node_api_module_get_api_version_v1(), or null
napi_value apiVersion(napi_env env, napi_callback_info info) {
  std::string path;
  napi_value value = argument(env, info, 0);
  if (value == nullptr || !readString(env, value, path)) return nullptr;
  napi_value result;
  // Unlike installNatively, this loads the module if it is not loaded yet. RTLD_LOCAL keeps its
  // symbols out of the global lookup; a file that cannot be loaded gives null.
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    CHECK(napi_get_null(env, &result));
    return result;
  }
  using VersionFunction = int32_t (*)();
  // Looked up through the handle, because this control module exports a function of the same name.
  auto version = reinterpret_cast<VersionFunction>(dlsym(module, "node_api_module_get_api_version_v1"));
  if (version == nullptr) {
    CHECK(napi_get_null(env, &result));
  } else {
    CHECK(napi_create_int32(env, version(), &result));
  }
  // Closed only after version() has run, since the function's code lives in the module.
  dlclose(module);
  return result;
}

// installNatively(path, name) -> what the install procedure `name` of the
// module at `path`, which must be loaded already, returns when native code
// calls it on this thread; null when the module is not loaded or has no such
// function. The reference taken to find it is released again, so the caller
// holds none afterwards: whoever loaded the module decides when it goes.
napi_value installNatively(napi_env env, napi_callback_info info) {
  std::string path, name;
  napi_value pathValue = argument(env, info, 0), nameValue = argument(env, info, 1);
  if (pathValue == nullptr || nameValue == nullptr || !readString(env, pathValue, path) ||
      !readString(env, nameValue, name)) {
    return nullptr;
  }
  napi_value result;
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (module == nullptr) {
    CHECK(napi_get_null(env, &result));
    return result;
  }
  using InstallProcedure = bool (*)();
  // The name goes to dlsym unchanged, so it must be the exported symbol, in mangled form for a C++
  // function. The cast checks nothing: the function must take no arguments and return a bool.
  auto procedure = reinterpret_cast<InstallProcedure>(dlsym(module, name.c_str()));
  if (procedure == nullptr) {
    dlclose(module);
    CHECK(napi_get_null(env, &result));
    return result;
  }
  // Called without any Node-API environment, as native code would call it, and before the handle
  // is released; the answer is kept in a local because it is converted after the close.
  const bool installed = procedure();
  dlclose(module);
  return makeBoolean(env, installed);
}

}  // namespace

// Defined here because ForeignException is local to this file: the throw and the catch in
// callJobDictionary must name the same type.
[[noreturn]] void tesk_control::raiseForeignException() { throw ForeignException(); }

// prepare() comes first, before JavaScript can reach a function of this module. A new control
// function needs only a row in the table. If one cannot be made or attached, registration stops
// with null, and those attached earlier stay on `exports`.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  tesk_control::prepare();
  const struct {
    const char *name;
    napi_callback callback;
  } functions[] = {
      {"defineUpdater", defineUpdater},
      {"callJobDictionary", callJobDictionary},
      {"implementation", implementation},
      {"liveCopies", liveCopies},
      {"performKeyEquivalent", performKeyEquivalent},
      {"apiVersion", apiVersion},
      {"installNatively", installNatively},
      {"timeJobDictionary", timeJobDictionary},
      {"timeKeyEquivalent", timeKeyEquivalent},
  };
  for (const auto &function : functions) {
    napi_value value;
    if (napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.callback, nullptr, &value) != napi_ok ||
        napi_set_named_property(env, exports, function.name, value) != napi_ok) {
      return nullptr;
    }
  }
  return exports;
}

// Must agree with NAPI_VERSION at the top of the file.
extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }
