// The object side of the test-only control module: a stand-in for the
// updater's SQRLShipItLauncher, result objects that answer map:, key events
// that record what they are asked, and a count of the menu's own search.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <stdio.h>
#include <time.h>

#include "control.h"

using tesk_control::TreeValue;

// The updater's result: values that map: hands to a transform, one by one.
@interface TeskJobValues : NSObject {
  @public
  NSArray *_values;
  int _mapBehaviour;
}
- (id)map:(id (^)(id value))transform;
@end

// A dictionary whose mutable copy cannot be made.
@interface TeskRaisingDictionary : NSDictionary
@end

// A dictionary whose mutable copies are counted while they live.
@interface TeskCountingDictionary : NSDictionary
@end

@interface TeskCountedCopy : NSMutableDictionary
@end

// A key event that records which of its properties it is asked for.
@interface TeskProbeEvent : NSEvent {
  @public
  const char *_asked[16];
  int _askedCount;
}
@end

@interface TeskMenuTarget : NSObject {
  @public
  int _actions;
}
- (void)itemChosen:(id)sender;
@end

namespace {

enum MapBehaviour { applyTransform, raiseObject, raiseForeign };

int originalJobCalls = 0;
id currentJobResult = nil;
IMP updaterOwnImplementation = nullptr;

int liveCountedCopies = 0;

int menuOwnCalls = 0;
IMP menuOwnImplementation = nullptr;
std::vector<std::string> askedBeforeMenu;

void noteAsked(TeskProbeEvent *event, const char *name) {
  if (event->_askedCount < 16) event->_asked[event->_askedCount++] = name;
}

}  // namespace

@implementation TeskJobValues

- (void)dealloc {
  [_values release];
  [super dealloc];
}

- (id)map:(id (^)(id value))transform {
  if (_mapBehaviour == raiseObject) {
    [[NSException exceptionWithName:NSInvalidArgumentException reason:@"map: failed" userInfo:nil] raise];
  }
  if (_mapBehaviour == raiseForeign) tesk_control::raiseForeignException();
  NSMutableArray *mapped = [[[NSMutableArray alloc] init] autorelease];
  for (NSUInteger i = 0; i < [_values count]; ++i) [mapped addObject:transform([_values objectAtIndex:i])];
  TeskJobValues *result = [[[TeskJobValues alloc] init] autorelease];
  result->_values = [mapped retain];
  return result;
}

@end

@implementation TeskRaisingDictionary

- (id)mutableCopyWithZone:(NSZone *)zone {
  (void)zone;
  [[NSException exceptionWithName:NSInvalidArgumentException reason:@"no copy" userInfo:nil] raise];
  return nil;
}

@end

@implementation TeskCountingDictionary

- (id)mutableCopyWithZone:(NSZone *)zone {
  (void)zone;
  ++liveCountedCopies;
  return [[TeskCountedCopy alloc] initWithDictionary:self];
}

@end

@implementation TeskCountedCopy

- (void)dealloc {
  --liveCountedCopies;
  [super dealloc];
}

@end

@implementation TeskProbeEvent

- (NSEventType)type {
  noteAsked(self, "type");
  return [super type];
}

- (NSEventModifierFlags)modifierFlags {
  noteAsked(self, "modifierFlags");
  return [super modifierFlags];
}

- (NSString *)charactersIgnoringModifiers {
  noteAsked(self, "charactersIgnoringModifiers");
  return [super charactersIgnoringModifiers];
}

@end

@implementation TeskMenuTarget

- (void)itemChosen:(id)sender {
  (void)sender;
  ++_actions;
}

@end

namespace {

using JobFunction = id (*)(id, SEL);
using MenuFunction = BOOL (*)(id, SEL, NSEvent *);

id updaterJobDictionary(id, SEL) {
  ++originalJobCalls;
  return currentJobResult;
}

id updaterJobDictionaryWithParameter(id, SEL, id) {
  ++originalJobCalls;
  return currentJobResult;
}

void updaterJobDictionaryWithoutResult(id, SEL) { ++originalJobCalls; }

BOOL countedPerformKeyEquivalent(id menu, SEL selector, NSEvent *event) {
  ++menuOwnCalls;
  askedBeforeMenu.clear();
  if ([event isKindOfClass:[TeskProbeEvent class]]) {
    TeskProbeEvent *probe = (TeskProbeEvent *)event;
    for (int i = 0; i < probe->_askedCount; ++i) askedBeforeMenu.push_back(probe->_asked[i]);
  }
  return reinterpret_cast<MenuFunction>(menuOwnImplementation)(menu, selector, event);
}

NSString *stringOf(const std::string &text) { return [NSString stringWithUTF8String:text.c_str()]; }

// `dictionaryKind` is the class of the value itself when it is a dictionary;
// dictionaries inside it are plain NSDictionary.
id objectOf(const TreeValue &value, Class dictionaryKind = Nil) {
  switch (value.kind) {
    case TreeValue::Kind::Null:
    case TreeValue::Kind::Other:
      return nil;
    case TreeValue::Kind::String:
      return stringOf(value.text);
    case TreeValue::Kind::Array: {
      NSMutableArray *array = [[[NSMutableArray alloc] init] autorelease];
      for (const TreeValue &item : value.items) {
        id object = objectOf(item);
        if (object != nil) [array addObject:object];
      }
      return array;
    }
    case TreeValue::Kind::Dictionary: {
      NSMutableDictionary *entries = [[[NSMutableDictionary alloc] init] autorelease];
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        id object = objectOf(value.items[i]);
        if (object != nil) [entries setObject:object forKey:stringOf(value.keys[i])];
      }
      Class kind = dictionaryKind != Nil ? dictionaryKind : [NSDictionary class];
      return [[[kind alloc] initWithDictionary:entries] autorelease];
    }
  }
  return nil;
}

TreeValue treeOf(id object) {
  TreeValue value;
  if (object == nil) return value;
  if ([object isKindOfClass:[NSString class]]) {
    value.kind = TreeValue::Kind::String;
    value.text = [object UTF8String];
  } else if ([object isKindOfClass:[NSArray class]]) {
    value.kind = TreeValue::Kind::Array;
    for (NSUInteger i = 0; i < [object count]; ++i) value.items.push_back(treeOf([object objectAtIndex:i]));
  } else if ([object isKindOfClass:[NSDictionary class]]) {
    value.kind = TreeValue::Kind::Dictionary;
    NSArray *keys = [object allKeys];
    for (NSUInteger i = 0; i < [keys count]; ++i) {
      id key = [keys objectAtIndex:i];
      value.keys.push_back([[key description] UTF8String]);
      value.items.push_back(treeOf([object objectForKey:key]));
    }
  } else {
    value.kind = TreeValue::Kind::Other;
    value.text = object_getClassName(object);
  }
  return value;
}

// Every entry of `input` except "ProcessType" is the very same object in `output`.
bool sharesEntries(id input, id output) {
  if (![input isKindOfClass:[NSDictionary class]] || ![output isKindOfClass:[NSDictionary class]]) return false;
  NSArray *keys = [input allKeys];
  for (NSUInteger i = 0; i < [keys count]; ++i) {
    id key = [keys objectAtIndex:i];
    if ([key isEqual:@"ProcessType"]) continue;
    if ([input objectForKey:key] != [output objectForKey:key]) return false;
  }
  return true;
}

int mapBehaviourNamed(const std::string &name) {
  if (name == "raise-object") return raiseObject;
  if (name == "raise-foreign") return raiseForeign;
  return applyTransform;
}

bool contains(const std::vector<std::size_t> &indexes, std::size_t index) {
  for (std::size_t i : indexes) {
    if (i == index) return true;
  }
  return false;
}

double monotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

std::string addressOf(IMP implementation) {
  char text[32];
  snprintf(text, sizeof text, "%p", reinterpret_cast<void *>(implementation));
  return text;
}

}  // namespace

namespace tesk_control {

void prepare() {
  if (menuOwnImplementation != nullptr) return;
  Method method = class_getInstanceMethod([NSMenu class], @selector(performKeyEquivalent:));
  if (method == nullptr) return;  // an AppKit without it
  menuOwnImplementation = method_getImplementation(method);
  method_setImplementation(method, reinterpret_cast<IMP>(countedPerformKeyEquivalent));
}

bool defineUpdater(const std::string &signature) {
  IMP implementation = nullptr;
  const char *types = nullptr;
  if (signature == "object") {
    implementation = reinterpret_cast<IMP>(updaterJobDictionary);
    types = "@16@0:8";
  } else if (signature == "parameter") {
    implementation = reinterpret_cast<IMP>(updaterJobDictionaryWithParameter);
    types = "@24@0:8@16";
  } else if (signature == "non-object") {
    implementation = reinterpret_cast<IMP>(updaterJobDictionaryWithoutResult);
    types = "v16@0:8";
  } else if (signature == "named-object") {
    implementation = reinterpret_cast<IMP>(updaterJobDictionary);
    types = "@\"NSDictionary\"16@0:8";
  } else if (signature == "block") {
    implementation = reinterpret_cast<IMP>(updaterJobDictionary);
    types = "@?16@0:8";
  } else if (signature != "none") {
    return false;
  }
  if (objc_lookUpClass("SQRLShipItLauncher") != Nil) return false;
  Class launcher = objc_allocateClassPair([NSObject class], "SQRLShipItLauncher", 0);
  if (launcher == Nil) return false;
  if (implementation != nullptr)
    class_addMethod(object_getClass(launcher), sel_registerName("shipItJobDictionary"), implementation, types);
  objc_registerClassPair(launcher);
  updaterOwnImplementation = implementation;
  return true;
}

int liveCopies() { return liveCountedCopies; }

void *pushPool() { return [[NSAutoreleasePool alloc] init]; }

void popPool(void *pool) { [static_cast<NSAutoreleasePool *>(pool) drain]; }

JobOutcome callJobDictionary(const JobCall &call) {
  NSMutableArray *inputs = [[[NSMutableArray alloc] init] autorelease];
  for (std::size_t i = 0; i < call.values.size(); ++i) {
    Class kind = Nil;
    if (contains(call.raisingCopyAt, i)) kind = [TeskRaisingDictionary class];
    if (contains(call.mutableAt, i)) kind = [NSMutableDictionary class];
    if (contains(call.countedAt, i)) kind = [TeskCountingDictionary class];
    id object = objectOf(call.values[i], kind);
    [inputs addObject:(object != nil ? object : [[[NSObject alloc] init] autorelease])];
  }
  if (call.result == "values") {
    TeskJobValues *values = [[[TeskJobValues alloc] init] autorelease];
    values->_values = [inputs retain];
    values->_mapBehaviour = mapBehaviourNamed(call.map);
    currentJobResult = values;
  } else if (call.result == "dictionary" && [inputs count] > 0) {
    currentJobResult = [inputs objectAtIndex:0];
  } else {
    currentJobResult = nil;
  }

  Class launcher = objc_lookUpClass("SQRLShipItLauncher");
  SEL selector = sel_registerName("shipItJobDictionary");
  originalJobCalls = 0;
  id returned = reinterpret_cast<JobFunction>(objc_msg_lookup(launcher, selector))(launcher, selector);

  JobOutcome outcome;
  outcome.originalCalls = originalJobCalls;
  outcome.returnedSameObject = returned == currentJobResult;
  outcome.returned = treeOf(returned);
  if ([returned isKindOfClass:[TeskJobValues class]]) {
    NSArray *values = static_cast<TeskJobValues *>(returned)->_values;
    outcome.returnedValues = true;
    for (NSUInteger i = 0; i < [values count]; ++i) {
      id value = [values objectAtIndex:i];
      id input = i < [inputs count] ? [inputs objectAtIndex:i] : nil;
      outcome.values.push_back(treeOf(value));
      outcome.sameAsInput.push_back(value == input);
      outcome.entriesShared.push_back(sharesEntries(input, value));
    }
  }
  for (NSUInteger i = 0; i < [inputs count]; ++i) outcome.inputsAfter.push_back(treeOf([inputs objectAtIndex:i]));
  currentJobResult = nil;
  return outcome;
}

Implementation implementationOf(const std::string &name) {
  Method method = nullptr;
  IMP own = nullptr;
  if (name == "job") {
    Class launcher = objc_lookUpClass("SQRLShipItLauncher");
    if (launcher != Nil) method = class_getClassMethod(launcher, sel_registerName("shipItJobDictionary"));
    own = updaterOwnImplementation;
  } else if (name == "menu") {
    method = class_getInstanceMethod([NSMenu class], @selector(performKeyEquivalent:));
    own = reinterpret_cast<IMP>(countedPerformKeyEquivalent);
  }
  if (method == nullptr) return {"absent", ""};
  IMP current = method_getImplementation(method);
  return {current == own ? "original" : "replaced", addressOf(current)};
}

KeyEquivalentOutcome performKeyEquivalent(const KeyEvent &spec) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  TeskMenuTarget *target = [[[TeskMenuTarget alloc] init] autorelease];
  NSMenuItem *item = [[[NSMenuItem alloc] initWithTitle:@"Keep" action:@selector(itemChosen:) keyEquivalent:@"k"] autorelease];
  [item setTarget:target];
  NSMenu *menu = [[[NSMenu alloc] initWithTitle:@"Edit"] autorelease];
  [menu addItem:item];
  NSString *characters = spec.hasCharacters ? stringOf(spec.characters) : nil;
  TeskProbeEvent *event = (TeskProbeEvent *)[TeskProbeEvent keyEventWithType:spec.type
                                                                modifierFlags:spec.modifierFlags
                                                                   characters:characters
                                                  charactersIgnoringModifiers:characters];
  menuOwnCalls = 0;
  askedBeforeMenu.clear();
  KeyEquivalentOutcome outcome;
  outcome.handled = [menu performKeyEquivalent:event];
  outcome.menuOwnCalls = menuOwnCalls;
  outcome.itemActions = target->_actions;
  outcome.askedBeforeMenu = askedBeforeMenu;
  for (int i = 0; i < event->_askedCount; ++i) outcome.asked.push_back(event->_asked[i]);
  [pool drain];
  return outcome;
}

double timeJobDictionary(long count) {
  NSAutoreleasePool *outer = [[NSAutoreleasePool alloc] init];
  const id keys[] = {@"Label"};
  const id labels[] = {@"com.tesk.ShipIt"};
  id job = [NSDictionary dictionaryWithObjects:labels forKeys:keys count:1];
  TeskJobValues *values = [[[TeskJobValues alloc] init] autorelease];
  values->_values = [[NSArray alloc] initWithObjects:&job count:1];
  currentJobResult = values;
  Class launcher = objc_lookUpClass("SQRLShipItLauncher");
  SEL selector = sel_registerName("shipItJobDictionary");
  JobFunction send = reinterpret_cast<JobFunction>(objc_msg_lookup(launcher, selector));
  const double start = monotonicNanoseconds();
  for (long done = 0; done < count;) {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    for (int i = 0; i < 1000 && done < count; ++i, ++done) send(launcher, selector);
    [pool drain];
  }
  const double elapsed = monotonicNanoseconds() - start;
  currentJobResult = nil;
  [outer drain];
  return elapsed / static_cast<double>(count);
}

double timeKeyEquivalent(const KeyEvent &spec, long count) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  TeskMenuTarget *target = [[[TeskMenuTarget alloc] init] autorelease];
  NSMenuItem *item = [[[NSMenuItem alloc] initWithTitle:@"Keep" action:@selector(itemChosen:) keyEquivalent:@"k"] autorelease];
  [item setTarget:target];
  NSMenu *menu = [[[NSMenu alloc] initWithTitle:@"Edit"] autorelease];
  [menu addItem:item];
  NSString *characters = spec.hasCharacters ? stringOf(spec.characters) : nil;
  NSEvent *event = [NSEvent keyEventWithType:spec.type
                               modifierFlags:spec.modifierFlags
                                  characters:characters
                 charactersIgnoringModifiers:characters];
  const double start = monotonicNanoseconds();
  for (long i = 0; i < count; ++i) [menu performKeyEquivalent:event];
  const double elapsed = monotonicNanoseconds() - start;
  [pool drain];
  return elapsed / static_cast<double>(count);
}

}  // namespace tesk_control
