/*
 * Cuts down areas built by procargs_layout. arguments_only finds its end by walking that layout,
 * so the padding rule must stay the same in both. For a short buffer, copy_area_tail runs first
 * and zero_tail_rounding then clears part of what it wrote.
 */
#include "procargs_area.h"

#include <string.h>

namespace compat::process {

std::string arguments_only(std::string_view area) {
  int argc = 0;
  if (area.size() < sizeof argc) return std::string(area);
  memcpy(&argc, area.data(), sizeof argc);
  // The path and its NUL, then NUL bytes up to the next multiple of 8.
  size_t end = area.find('\0', sizeof argc);
  if (end == std::string_view::npos) return std::string(area);
  end += 1;
  while (end < area.size() && end % 8 != 0) ++end;
  for (int index = 0; index < argc && end < area.size(); ++index) {
    size_t nul = area.find('\0', end);
    end = nul == std::string_view::npos ? area.size() : nul + 1;
  }
  return std::string(area.substr(0, end));
}

void copy_area_tail(std::string_view area, char *out, size_t size) {
  memcpy(out, area.data(), sizeof(int));
  size_t tail = size - sizeof(int);
  memcpy(out + sizeof(int), area.data() + area.size() - tail, tail);
}

void zero_tail_rounding(char *out, size_t size, size_t page) {
  size_t tail = size - sizeof(int);
  // With size 5004 and page 4096 the tail is 5000, rounded is 8192, and the last 3192 bytes are
  // cleared.
  size_t rounded = (tail + page - 1) / page * page;
  size_t zeroed = rounded - tail;
  if (zeroed > tail) zeroed = tail;
  memset(out + size - zeroed, 0, zeroed);
}

}  // namespace compat::process
