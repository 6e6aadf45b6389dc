// The two memory routines that compilers may call on their own (to clear or copy
// a record) when a program is linked without a C runtime.
#include <stddef.h>

extern "C" void* memset(void* destination, int value, size_t count) {
  volatile unsigned char* out = static_cast<unsigned char*>(destination);
  while (count-- > 0) *out++ = static_cast<unsigned char>(value);
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
  volatile unsigned char* out = static_cast<unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  while (count-- > 0) *out++ = *in++;
  return destination;
}
