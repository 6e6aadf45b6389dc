// The two ways in which macOS serves less than the whole KERN_PROCARGS2 area,
// applied to an area laid out by procargs_layout. Pure functions.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

namespace compat::process {

// The area of a process whose environment is hidden: argc, the executable path
// with its padding and the argc argument strings, without the environment.
std::string arguments_only(std::string_view area);

// Fills a buffer of `size` bytes, smaller than the area, as macOS does: argc in
// the first word, then the last size - sizeof(int) bytes of the area. `size`
// must be above sizeof(int) and below area.size().
void copy_area_tail(std::string_view area, char *out, size_t size);

// What macOS does after it copied such a tail of size - sizeof(int) bytes: it
// zeroes the last round_page(tail) - tail bytes of the buffer, in the page size
// of the process read, all of the tail when that is more; argc in the first
// word stays.
void zero_tail_rounding(char *out, size_t size, size_t page);

}  // namespace compat::process
