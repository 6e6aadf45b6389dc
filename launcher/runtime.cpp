// What the launcher needs of a C runtime, given by the launcher itself: tesk.exe
// links none, so that starting it costs only the loading of kernel32 (under
// Wine the C runtime's start-up was most of the launcher's own start-up time).
// These are the memory and string routines that the compiler and the standard
// library's inline code call, the heap behind operator new and delete, and the
// library's error hooks. A failure there is the launcher's own, so like every
// other it ends the launcher with one line on standard error and status 1,
// which a caller can tell from a child's status 3 (abort()). Built with
// -fno-builtin so that the loops below stay loops.
#include <windows.h>


#include "build_hooks.h"

#include <bits/functexcept.h>
#include <cstddef>
#include <new>

#include "exit_statuses.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  volatile unsigned char* out = static_cast<unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  while (count-- > 0) *out++ = *in++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  volatile unsigned char* out = static_cast<unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  if (out < in) {
    while (count-- > 0) *out++ = *in++;
  } else {
    while (count-- > 0) out[count] = in[count];
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  volatile unsigned char* out = static_cast<unsigned char*>(destination);
  while (count-- > 0) *out++ = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* memory, int value, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(memory);
  for (; count > 0; --count, ++p) {
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

size_t wcslen(const wchar_t* text) {
  size_t n = 0;
  while (text[n] != L'\0') ++n;
  return n;
}

}  // extern "C"

namespace {

// Writes `line` (ASCII, with its line feed) to standard error without
// allocating, and ends the launcher with 1.
template <size_t length>
[[noreturn]] void end_launcher(const char (&line)[length]) {
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(errors, line, length - 1, &written, nullptr);
  }
  WRITE_COVERAGE_COUNTERS();
  ExitProcess(exit_failure);
}

[[noreturn]] void out_of_memory() { end_launcher("tesk: out of memory\n"); }
[[noreturn]] void abort_launcher() { end_launcher("tesk: internal error\n"); }

void* allocate(size_t size) {
  void* memory = INJECTED_FAILURE("HeapAlloc")
                     ? nullptr
                     : HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
  if (memory == nullptr) out_of_memory();
  return memory;
}

void release(void* memory) {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, size_t) noexcept { release(memory); }
void operator delete[](void* memory, size_t) noexcept { release(memory); }

namespace std {

void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { abort_launcher(); }
void __throw_length_error(const char*) { abort_launcher(); }
void __throw_logic_error(const char*) { abort_launcher(); }
void __throw_out_of_range_fmt(const char*, ...) { abort_launcher(); }

}  // namespace std
