// tesk-process-footprint: one line per readable process, its pid and its
// physical memory footprint in bytes, all written at once at the end.
#include <csignal>

#include "exit_statuses.h"
#include "sample.h"

int main() {
  // A reader that went away ends the write, not the program: its status is 0.
  std::signal(SIGPIPE, SIG_IGN);
  std::string output = takeSample();
  writeAll(1, output);
  return exitSampled;
}
