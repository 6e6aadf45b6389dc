// arc4random_buf: random bytes from the system's generator. The host's C library
// has it from glibc 2.36 on; compat supplies it where the library does not.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#if !defined(TESK_HOST_HAS_ARC4RANDOM_BUF)
extern "C" void arc4random_buf(void *buffer, size_t length);
#endif
