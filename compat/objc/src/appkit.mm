// Key events and menus with key equivalents.
#include <AppKit/AppKit.h>

#include <objc/message.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>

@implementation NSEvent

+ (NSEvent *)keyEventWithType:(NSEventType)type
                modifierFlags:(NSEventModifierFlags)flags
                   characters:(NSString *)characters
  charactersIgnoringModifiers:(NSString *)unmodifiedCharacters {
  NSEvent *event = [[[self alloc] init] autorelease];
  event->_type = type;
  event->_modifierFlags = flags;
  event->_characters = [characters copy];
  event->_charactersIgnoringModifiers = [unmodifiedCharacters copy];
  return event;
}

- (void)dealloc {
  [_characters release];
  [_charactersIgnoringModifiers release];
  [super dealloc];
}

- (NSEventType)type {
  return _type;
}

- (NSEventModifierFlags)modifierFlags {
  return _modifierFlags;
}

- (void)teskRequireKeyEvent:(const char *)property {
  if (_type == NSEventTypeKeyDown || _type == NSEventTypeKeyUp) return;
  char reason[128];
  snprintf(reason, sizeof reason, "%s is valid only for key-down and key-up events", property);
  [[NSException exceptionWithName:NSInternalInconsistencyException
                           reason:[NSString stringWithUTF8String:reason]
                         userInfo:nil] raise];
}

- (NSString *)characters {
  [self teskRequireKeyEvent:"characters"];
  return _characters;
}

- (NSString *)charactersIgnoringModifiers {
  [self teskRequireKeyEvent:"charactersIgnoringModifiers"];
  return _charactersIgnoringModifiers;
}

@end

@implementation NSMenuItem

- (id)initWithTitle:(NSString *)title action:(SEL)action keyEquivalent:(NSString *)keyEquivalent {
  _title = [title copy];
  _action = action;
  _keyEquivalent = [(keyEquivalent != nil ? keyEquivalent : @"") copy];
  return self;
}

- (void)dealloc {
  [_title release];
  [_keyEquivalent release];
  [super dealloc];
}

- (NSString *)title {
  return _title;
}

- (NSString *)keyEquivalent {
  return _keyEquivalent;
}

- (SEL)action {
  return _action;
}

// A menu item does not own its target.
- (id)target {
  return _target;
}

- (void)setTarget:(id)target {
  _target = target;
}

@end

@implementation NSMenu

- (id)initWithTitle:(NSString *)title {
  _title = [title copy];
  _items = [[NSMutableArray alloc] init];
  return self;
}

- (void)dealloc {
  [_title release];
  [_items release];
  [super dealloc];
}

- (void)addItem:(NSMenuItem *)item {
  [_items addObject:item];
}

- (NSInteger)numberOfItems {
  return static_cast<NSInteger>([_items count]);
}

// The menu's own key-equivalent search is added to the class as
// -performKeyEquivalent: when the image loads, unless the test control
// TESK_COMPAT_MENU_KEY_EQUIVALENTS=absent stands for an AppKit without it.
+ (void)load {
  const char *control = getenv("TESK_COMPAT_MENU_KEY_EQUIVALENTS");
  if (control != nullptr && strcmp(control, "absent") == 0) return;
  Method search = class_getInstanceMethod(self, @selector(teskSearchKeyEquivalent:));
  class_addMethod(self, @selector(performKeyEquivalent:), method_getImplementation(search),
                  method_getTypeEncoding(search));
}

- (BOOL)teskSearchKeyEquivalent:(NSEvent *)event {
  if ([event type] != NSEventTypeKeyDown) return NO;
  NSString *characters = [event charactersIgnoringModifiers];
  if ([characters length] == 0) return NO;
  for (NSUInteger i = 0; i < [_items count]; ++i) {
    NSMenuItem *item = [_items objectAtIndex:i];
    if (![[item keyEquivalent] isEqualToString:characters]) continue;
    id target = [item target];
    SEL action = [item action];
    if (target != nil && action != nullptr) {
      objc_msg_lookup(target, action)(target, action, item);
    }
    return YES;
  }
  return NO;
}

@end
