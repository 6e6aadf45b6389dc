// tesk_shipit_scheduling: makes every job dictionary that the updater's
// SQRLShipItLauncher describes its installer job with carry "ProcessType" =
// "Interactive", so that the system schedules the installer as an interactive
// process. The updater framework is found at run time, never linked.
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include "method_replacement.h"
#include "module_frame.h"

// What the updater's result may offer: a mapping of its values by a block.
@interface NSObject (TeskShipItJobValues)
- (id)map:(id (^)(id value))transform;
@end

extern "C" __attribute__((visibility("default"))) bool configureShipItScheduling(void);

namespace {

NSString *const processTypeKey = @"ProcessType";
NSString *const interactiveProcessType = @"Interactive";

// The updater's own +shipItJobDictionary, once replaced.
IMP originalJobDictionary = nullptr;

using JobDictionaryFunction = id (*)(id, SEL);

// A dictionary comes back as a copy with the interactive process type; the
// value itself is never changed. Anything else, or a dictionary that raises
// an exception object while being copied, comes back as it went in.
id interactiveValue(id value) {
  @try {
    if (![value isKindOfClass:[NSDictionary class]]) return value;
    NSMutableDictionary *job = [[value mutableCopy] autorelease];
    [job setObject:interactiveProcessType forKeyedSubscript:processTypeKey];
    return job;
  } @catch (id exception) {
    (void)exception;
    return value;
  }
}

// One transform for every call; it captures nothing, so it is a constant block.
id (^const interactiveTransform)(id) = ^id(id value) {
  return interactiveValue(value);
};

// The replacement of +[SQRLShipItLauncher shipItJobDictionary]. Like the
// original it returns an object that the caller does not own.
id interactiveJobDictionary(id receiver, SEL selector) {
  JobDictionaryFunction original = reinterpret_cast<JobDictionaryFunction>(
      __atomic_load_n(&originalJobDictionary, __ATOMIC_ACQUIRE));
  id result = original(receiver, selector);
  if (![result respondsToSelector:@selector(map:)]) return result;
  @try {
    return [result map:interactiveTransform];
  } @catch (id exception) {
    (void)exception;
    return result;
  }
}

}  // namespace

bool configureShipItScheduling(void) {
  if (tesk_addon::isInstalled(originalJobDictionary)) return true;
  Class launcher = NSClassFromString(@"SQRLShipItLauncher");
  if (launcher == Nil) return false;
  Method method = class_getClassMethod(launcher, NSSelectorFromString(@"shipItJobDictionary"));
  return tesk_addon::replaceOnce(originalJobDictionary, method, {2, '@'},
                                 reinterpret_cast<IMP>(interactiveJobDictionary));
}

bool tesk_addon::runInstallProcedure() { return configureShipItScheduling(); }
