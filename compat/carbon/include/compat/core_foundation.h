// The few Core Foundation types and calls that the keyboard layout reader uses,
// declared for hosts without the framework. compat's stand-in (carbon.cpp)
// serves them; every object it hands out is reference counted like a CF object.
#pragma once

#include <stddef.h>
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

// A range of UTF-16 code units of a string.
typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}

typedef const void *CFTypeRef;
typedef const struct TeskCompatString *CFStringRef;
typedef const struct TeskCompatData *CFDataRef;

enum { kCFStringEncodingUTF8 = 0x08000100 };

// Gives up one owned reference. Releasing null, or a reference the caller does
// not own, ends the process as it would on the system.
void CFRelease(CFTypeRef object);

// The length of a string in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string);
// The largest number of bytes that `length` UTF-16 code units need in `encoding`;
// -1 (kCFNotFound) when that exceeds CFIndex or the encoding is not served.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Converts the code units of `range` into `buffer` (at most `maxBufLen` bytes,
// whole characters only; with a null buffer nothing is written and only the
// size is found). Returns the number of code units converted and stores the
// bytes written (or needed) in `usedBufLen` when it is not null. With a
// `lossByte` of 0 conversion stops at a character that the encoding cannot
// hold. No terminating zero is written: a U+0000 in the string is a byte like
// any other.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen);

// The bytes of a data object, or null.
const UInt8 *CFDataGetBytePtr(CFDataRef data);

}  // extern "C"

// The sizes and offsets of Apple's 64-bit declarations (CFBase.h, MacTypes.h).
static_assert(sizeof(CFIndex) == 8 && sizeof(Boolean) == 1, "CFIndex is long, Boolean a byte");
static_assert(sizeof(CFRange) == 16 && offsetof(CFRange, length) == 8, "CFRange is two CFIndex");
