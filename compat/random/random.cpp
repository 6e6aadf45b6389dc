// arc4random_buf for C libraries that lack it, from the kernel's getrandom. Like
// the original it cannot fail: an interrupted or short read is continued, and a
// kernel without getrandom ends the process rather than hand out weak bytes.
#include "compat/random.h"

#include <sys/random.h>

#include "retry_eintr.h"

#if !defined(TESK_HOST_HAS_ARC4RANDOM_BUF)
extern "C" void arc4random_buf(void *buffer, size_t length) {
  auto *bytes = static_cast<unsigned char *>(buffer);
  while (length > 0) {
    ssize_t got = TESK_RETRY_EINTR(getrandom(bytes, length, 0));
    if (got < 0) abort();
    bytes += got;
    length -= static_cast<size_t>(got);
  }
}
#endif
