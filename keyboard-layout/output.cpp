/*
 * Writes the remaining tail again until it is empty, or gives up once a write returns zero or
 * less.
 */
#include "output.h"

#include <unistd.h>

#include "retry_eintr.h"

bool writeStandardOutput(std::string_view line) {
  while (!line.empty()) {
    ssize_t written = TESK_RETRY_EINTR(write(STDOUT_FILENO, line.data(), line.size()));
    if (written <= 0) return false;
    line.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}
