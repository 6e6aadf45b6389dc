// The object runtime's basic types on a host whose runtime is GCC's libobjc.
// Its header is taken as it is; only BOOL is brought to the form that arm64
// macOS has, a C++ bool, so that methods declared with BOOL carry the type
// encoding "B" there and here alike. The runtime's own functions keep the
// unsigned char they were built with: both are returned in the same register.
#pragma once
#include_next <objc/objc.h>

#undef YES
#undef NO
#define BOOL bool
#define YES true
#define NO false
