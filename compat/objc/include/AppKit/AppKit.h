// The few AppKit classes that the addons and their tests use, with Apple's
// names and values: key events and menus with key equivalents.
#pragma once
#include <Foundation/Foundation.h>

typedef NSUInteger NSEventType;
enum {
  NSEventTypeKeyDown = 10,
  NSEventTypeKeyUp = 11,
  NSEventTypeFlagsChanged = 12,
};

typedef NSUInteger NSEventModifierFlags;
enum {
  NSEventModifierFlagCapsLock = 1UL << 16,
  NSEventModifierFlagShift = 1UL << 17,
  NSEventModifierFlagControl = 1UL << 18,
  NSEventModifierFlagOption = 1UL << 19,
  NSEventModifierFlagCommand = 1UL << 20,
  NSEventModifierFlagNumericPad = 1UL << 21,
  NSEventModifierFlagHelp = 1UL << 22,
  NSEventModifierFlagFunction = 1UL << 23,
};

@interface NSEvent : NSObject {
  @private
  NSEventType _type;
  NSEventModifierFlags _modifierFlags;
  NSString *_characters;
  NSString *_charactersIgnoringModifiers;
}
// A key event; the stand-in's own constructor, as no window server is here.
+ (NSEvent *)keyEventWithType:(NSEventType)type
                modifierFlags:(NSEventModifierFlags)flags
                   characters:(NSString *)characters
  charactersIgnoringModifiers:(NSString *)unmodifiedCharacters;
- (NSEventType)type;
- (NSEventModifierFlags)modifierFlags;
// Both are valid for key-down and key-up events only; asked of any other
// event they raise NSInternalInconsistencyException, as AppKit's do.
- (NSString *)characters;
- (NSString *)charactersIgnoringModifiers;
@end

@interface NSMenuItem : NSObject {
  @private
  NSString *_title;
  NSString *_keyEquivalent;
  SEL _action;
  id _target;
}
- (id)initWithTitle:(NSString *)title action:(SEL)action keyEquivalent:(NSString *)keyEquivalent;
- (NSString *)title;
- (NSString *)keyEquivalent;
- (SEL)action;
- (id)target;
- (void)setTarget:(id)target;
@end

@interface NSMenu : NSObject {
  @private
  NSString *_title;
  NSMutableArray *_items;
}
- (id)initWithTitle:(NSString *)title;
- (void)addItem:(NSMenuItem *)item;
- (NSInteger)numberOfItems;
@end

// Added to NSMenu when the library loads (see appkit.mm): looks for an item
// whose key equivalent is the event's characters without modifiers; when one
// matches a key-down, sends its action to its target and returns YES.
@interface NSMenu (TeskKeyEquivalents)
- (BOOL)performKeyEquivalent:(NSEvent *)event;
@end
