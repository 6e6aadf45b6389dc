// Reading the environment of a process for the tree tag.
#include "sweep_tag.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

// The argument buffer, kept between scans: KERN_ARGMAX bytes.
char *args = nullptr;
size_t args_max = 0;

bool ensure_args_buffer() {
  if (args != nullptr) return true;
  int name[2] = {CTL_KERN, KERN_ARGMAX};
  int32_t value = 0;
  size_t length = sizeof value;
  if (sysctl(name, 2, &value, &length, nullptr, 0) != 0 || length != sizeof value || value <= 0) {
    return false;
  }
  args = static_cast<char *>(malloc(static_cast<size_t>(value)));
  if (args == nullptr) return false;
  args_max = static_cast<size_t>(value);
  return true;
}

}  // namespace

// The tag is a random value that only the tree's environment carries, so the
// exact entry anywhere after the path ties the process to the tree, among the
// arguments too. Telling arguments from the environment by argc would need
// every empty string counted: an empty argv[0] looks like the path's padding.
tag_scan procargs_tag_scan(const char *data, size_t length, const char *tag, size_t tag_length) {
  if (length < 4) return tag_scan::failed;
  size_t position = 4;
  const void *path_end = memchr(data + position, 0, length - position);
  if (path_end == nullptr) return tag_scan::absent;
  position = static_cast<size_t>(static_cast<const char *>(path_end) - data) + 1;
  while (position < length) {
    const char *string = data + position;
    const void *end = memchr(string, 0, length - position);
    if (end == nullptr) return tag_scan::failed;
    size_t string_length = static_cast<size_t>(static_cast<const char *>(end) - string);
    if (string_length == tag_length && memcmp(string, tag, tag_length) == 0) return tag_scan::found;
    position += string_length + 1;
  }
  return tag_scan::absent;
}

// An answer that fills the whole buffer may be the tail of a larger area whose
// start was left out: the tag found in it still ties the process to the tree,
// but its absence proves nothing.
tag_scan carries_tree_tag(int32_t pid, const char *tag, uint64_t *area_size) {
  if (!ensure_args_buffer()) return tag_scan::failed;
  int name[3] = {CTL_KERN, KERN_PROCARGS2, pid};
  size_t length = args_max;
  if (sysctl(name, 3, args, &length, nullptr, 0) != 0 || length < 4 || length > args_max) {
    return tag_scan::failed;
  }
  tag_scan scan = procargs_tag_scan(args, length, tag, strlen(tag));
  if (scan == tag_scan::absent && length == args_max) return tag_scan::failed;
  if (area_size != nullptr && scan != tag_scan::failed && length < args_max) *area_size = length;
  return scan;
}

bool procargs_area_size(int32_t pid, uint64_t *size) {
  int name[3] = {CTL_KERN, KERN_PROCARGS2, pid};
  size_t length = 0;
  if (sysctl(name, 3, nullptr, &length, nullptr, 0) != 0) return false;
  *size = length;
  return true;
}

void sweep_tag_buffer_release() {
  free(args);
  args = nullptr;
  args_max = 0;
}
