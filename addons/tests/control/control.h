// The test-only control module's object side, in plain C++ terms so that the
// Node-API side (control_node.cpp) sees no Objective-C.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tesk_control {

// A value as the tests write it: a string, null, an array or a dictionary;
// "Other" stands for an object of any other class (its name in `text`).
struct TreeValue {
  enum class Kind { Null, String, Array, Dictionary, Other };
  Kind kind = Kind::Null;
  std::string text;
  std::vector<TreeValue> items;  // an array's items, or a dictionary's values
  std::vector<std::string> keys; // a dictionary's keys, one per item
};

// Once, before any addon is configured: NSMenu's own -performKeyEquivalent:
// is wrapped with a counter, which the addon then sees as the menu's own.
void prepare();

// Registers SQRLShipItLauncher with a class method shipItJobDictionary of the
// named shape: "object" (no parameters, returns an object), "parameter" (one
// parameter), "non-object" (returns nothing), "named-object" (a return type
// encoding that begins with '@' and goes on), or "none" (the class without
// that method). False when the name is unknown or the class is already there.
bool defineUpdater(const std::string &signature);

struct JobCall {
  // What the updater's own method returns: "values" (an object answering
  // map: that holds `values`), "dictionary" (the first of `values`) or "nil".
  std::string result;
  std::vector<TreeValue> values;
  // What map: does: "apply" the transform to each value, "raise-object"
  // (an NSException) or "raise-foreign" (a C++ exception).
  std::string map;
  // Values (dictionaries) whose mutableCopy raises an NSException, and values
  // made as NSMutableDictionary rather than NSDictionary.
  std::vector<std::size_t> raisingCopyAt;
  std::vector<std::size_t> mutableAt;
  // Values whose mutable copies are counted while they live (liveCopies).
  std::vector<std::size_t> countedAt;
};

// The mutable copies of counted values (JobCall::countedAt) that are still
// alive: 0 once every owner of a copy has let it go.
int liveCopies();

struct JobOutcome {
  bool returnedSameObject = false;  // the method gave back what the updater returned
  bool returnedValues = false;      // it gave back a mapped result with values
  std::vector<TreeValue> values;    // those values
  std::vector<bool> sameAsInput;    // value i is the very object that went in
  std::vector<bool> entriesShared;  // value i holds the same objects under every other key
  std::vector<TreeValue> inputsAfter;
  TreeValue returned;               // the returned object, as a value
  int originalCalls = 0;            // calls that reached the updater's own method
};

// Sends +[SQRLShipItLauncher shipItJobDictionary] in an autorelease pool
// that the caller holds (pushPool/popPool). A C++ exception from map: passes.
JobOutcome callJobDictionary(const JobCall &call);
void *pushPool();
void popPool(void *pool);

// Raised by map: in "raise-foreign"; defined on the C++ side.
[[noreturn]] void raiseForeignException();

struct Implementation {
  std::string state;  // "original", "replaced" or "absent"
  std::string address;
};
// "job": +[SQRLShipItLauncher shipItJobDictionary]; "menu": -[NSMenu performKeyEquivalent:].
Implementation implementationOf(const std::string &name);

struct KeyEvent {
  unsigned long type = 0;
  unsigned long modifierFlags = 0;
  bool hasCharacters = false;
  std::string characters;
};

struct KeyEquivalentOutcome {
  bool handled = false;
  int menuOwnCalls = 0;                      // calls of the menu's own search
  int itemActions = 0;                       // menu items triggered
  std::vector<std::string> asked;            // what the event was asked, in order
  std::vector<std::string> askedBeforeMenu;  // of that, before the menu's own search
};

// A menu with one item, key equivalent "k", is sent performKeyEquivalent:
// with a probe event that records what it is asked.
KeyEquivalentOutcome performKeyEquivalent(const KeyEvent &event);

// For the benchmarks: the mean time in nanoseconds of one call, over `count`
// calls of +shipItJobDictionary (returning values that hold one job
// dictionary) or of -performKeyEquivalent: with a plain event.
double timeJobDictionary(long count);
double timeKeyEquivalent(const KeyEvent &event, long count);

}  // namespace tesk_control
