// Text Input Source services and Unicode key translation, declared for hosts
// without the Carbon framework. compat's stand-in serves them from a layout
// description file named by TESK_COMPAT_KEYBOARD_LAYOUT (see
// compat/carbon/README.md), or from a built-in US layout when none is named.
#pragma once

#include "compat/core_foundation.h"

extern "C" {

typedef SInt32 OSStatus;
typedef UInt32 OptionBits;
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;

struct TeskCompatInputSource;
typedef struct TeskCompatInputSource *TISInputSourceRef;

// The layout's key translation data, as the bytes of the layout source's
// kTISPropertyUnicodeKeyLayoutData property point to it. Opaque to callers.
struct UCKeyboardLayout;
typedef struct UCKeyboardLayout UCKeyboardLayout;

enum { noErr = 0 };
enum { kUCKeyActionDown = 0 };
enum { kUCKeyTranslateNoDeadKeysMask = 1 };
// Event modifier bit of the Shift key; UCKeyTranslate takes it shifted right by 8.
enum { shiftKey = 0x0200 };

extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;

// The current keyboard input source and the current keyboard layout input
// source: an owned reference (release it with CFRelease), or null.
TISInputSourceRef TISCopyCurrentKeyboardInputSource(void);
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);

// A property of a source (a CFStringRef for the identifier, a CFDataRef for the
// layout data), or null. Not owned: valid while the source reference is held.
void *TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef propertyKey);

// The physical keyboard type.
UInt8 LMGetKbdType(void);

// Translates one key in one modifier state (event modifiers shifted right by 8)
// into at most maxStringLength UTF-16 code units. deadKeyState carries a
// dead-key sequence from one call to the next.
OSStatus UCKeyTranslate(const UCKeyboardLayout *keyLayoutPtr, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        OptionBits keyTranslateOptions, UInt32 *deadKeyState,
                        UniCharCount maxStringLength, UniCharCount *actualStringLength,
                        UniChar unicodeString[]);

}  // extern "C"

// The sizes of Apple's declarations (MacTypes.h) that UCKeyTranslate's
// arguments have on 64-bit macOS.
static_assert(sizeof(OSStatus) == 4 && sizeof(OptionBits) == 4, "32-bit status and options");
static_assert(sizeof(UniChar) == 2 && sizeof(UniCharCount) == 8, "UTF-16 units, long counts");
