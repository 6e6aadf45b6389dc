// tesk_menu_dead_key: on macOS 27 and later, keeps NSMenu's key-equivalent
// search from taking a key-down that carries the numeric-pad flag and no
// characters, the form in which dead-key input reaches the menus there.
// Every other event goes to the menu's own implementation unchanged.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include "method_replacement.h"
#include "module_frame.h"

extern "C" __attribute__((visibility("default"))) bool configureMenuDeadKeyGuard(void);

namespace {

constexpr NSInteger firstGuardedMajorVersion = 27;

// NSMenu's own -performKeyEquivalent:, once replaced.
IMP originalPerformKeyEquivalent = nullptr;

using PerformKeyEquivalentFunction = BOOL (*)(id, SEL, NSEvent *);

// The tests run in this order and stop at the first that fails, so an event
// is asked for its characters only when it is a numeric-pad key-down.
bool isNumericPadKeyDownWithoutCharacters(NSEvent *event) {
  if ([event type] != NSEventTypeKeyDown) return false;
  if (([event modifierFlags] & NSEventModifierFlagNumericPad) == 0) return false;
  return [[event charactersIgnoringModifiers] length] == 0;  // nil has length 0
}

// The replacement of -[NSMenu performKeyEquivalent:]: declining an event
// means that no menu item is looked for, so none is triggered by it.
BOOL performKeyEquivalent(id menu, SEL selector, NSEvent *event) {
  if (isNumericPadKeyDownWithoutCharacters(event)) return NO;
  PerformKeyEquivalentFunction original = reinterpret_cast<PerformKeyEquivalentFunction>(
      __atomic_load_n(&originalPerformKeyEquivalent, __ATOMIC_ACQUIRE));
  return original(menu, selector, event);
}

bool systemNeedsGuard() {
  return [[NSProcessInfo processInfo] operatingSystemVersion].majorVersion >= firstGuardedMajorVersion;
}

}  // namespace

bool configureMenuDeadKeyGuard(void) {
  if (!systemNeedsGuard()) return true;
  if (tesk_addon::isInstalled(originalPerformKeyEquivalent)) return true;
  if (![NSThread isMainThread]) return false;
  Method method = class_getInstanceMethod([NSMenu class], @selector(performKeyEquivalent:));
  return tesk_addon::replaceOnce(originalPerformKeyEquivalent, method, {3, 'B'},
                                 reinterpret_cast<IMP>(performKeyEquivalent));
}

bool tesk_addon::runInstallProcedure() { return configureMenuDeadKeyGuard(); }
