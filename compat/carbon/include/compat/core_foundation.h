// The few Core Foundation types and calls that the keyboard layout reader uses,
// declared for hosts without the framework. compat's stand-in (carbon.cpp)
// serves them; every object it hands out is reference counted like a CF object.
#pragma once

#include <stdint.h>

extern "C" {

typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef unsigned char Boolean;
typedef long CFIndex;
typedef UInt32 CFStringEncoding;

struct TeskCompatString;
struct TeskCompatData;

typedef const void *CFTypeRef;
typedef const struct TeskCompatString *CFStringRef;
typedef const struct TeskCompatData *CFDataRef;

enum { kCFStringEncodingUTF8 = 0x08000100 };

// Gives up one owned reference. Releasing null, or a reference the caller does
// not own, ends the process as it would on the system.
void CFRelease(CFTypeRef object);

// The length of a string in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string);
// The largest number of bytes that `length` UTF-16 code units need in `encoding`
// (without the terminating zero); -1 when the encoding is not served.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the string, zero-terminated, into `buffer`; false when it does not fit
// or the encoding is not served.
Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

// The bytes of a data object, or null.
const UInt8 *CFDataGetBytePtr(CFDataRef data);

}  // extern "C"
