#include "output.h"

#include <cerrno>
#include <unistd.h>

bool writeStandardOutput(std::string_view line) {
  while (!line.empty()) {
    ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    line.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}
