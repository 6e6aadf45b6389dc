/*
 * Splits and joins Windows paths purely as text, without asking the file system. prefix_of first
 * measures the drive, share or device part at the front; parent_path then walks back from the end
 * and never cuts into that part. The verbatim flag found at the start has to reach each later
 * separator test on the same path.
 */
#include "paths.h"

namespace tesk {

namespace {

bool separator(char16_t c, bool verbatim) { return c == u'\\' || (!verbatim && c == u'/'); }

bool drive_letter(std::u16string_view path, size_t at) {
  if (path.size() < at + 2 || path[at + 1] != u':') return false;
  const char16_t c = path[at];
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The end of the component that starts at `at`.
size_t component_end(std::u16string_view path, size_t at, bool verbatim) {
  while (at < path.size() && !separator(path[at], verbatim)) ++at;
  return at;
}

// The end of "server\share" starting at `at`.
size_t share_end(std::u16string_view path, size_t at, bool verbatim) {
  at = component_end(path, at, verbatim);
  // For \\server\share\x the first scan stops at 8 and this one at 14. With no share, the prefix
  // is the whole path.
  if (at < path.size()) at = component_end(path, at + 1, verbatim);
  return at;
}

struct path_prefix {
  size_t length = 0;   // the prefix, without the root separator
  bool verbatim = false;
  bool rooted = false;  // a share or a device is its own root
};

path_prefix prefix_of(std::u16string_view path) {
  path_prefix p;
  if (path.starts_with(u"\\\\?\\")) {
    p.verbatim = true;
    if (path.substr(4).starts_with(u"UNC\\")) {
      p.length = share_end(path, 8, true);
      p.rooted = true;
    } else if (drive_letter(path, 4)) {
      p.length = 6;
    } else {
      p.length = component_end(path, 4, true);
      p.rooted = true;
    }
  } else if (path.starts_with(u"\\\\.\\")) {
    p.length = component_end(path, 4, false);
    p.rooted = true;
  } else if (path.size() >= 2 && separator(path[0], false) && separator(path[1], false)) {
    p.length = share_end(path, 2, false);
    p.rooted = true;
  } else if (drive_letter(path, 0)) {
    p.length = 2;
  }
  return p;
}

}  // namespace

std::optional<std::u16string> parent_path(std::u16string_view path) {
  const path_prefix prefix = prefix_of(path);
  size_t base = prefix.length;  // where the components start
  // One separator after the prefix is the root and is kept: the components of C:\a start at 3,
  // those of C:a at 2.
  if (base < path.size() && separator(path[base], prefix.verbatim)) ++base;
  const bool has_root = prefix.rooted || base > prefix.length;

  size_t end = path.size();
  while (end > base && separator(path[end - 1], prefix.verbatim)) --end;
  if (end == base) return std::nullopt;  // no component at all

  size_t last = end;  // the start of the last component
  while (last > base && !separator(path[last - 1], prefix.verbatim)) --last;
  size_t cut = last;
  while (cut > base && separator(path[cut - 1], prefix.verbatim)) --cut;
  if (cut == base && !has_root) cut = prefix.length;
  return std::u16string(path.substr(0, cut));
}

std::u16string join_path(std::u16string_view directory, std::u16string_view name) {
  std::u16string joined(directory);
  if (!joined.empty() && !separator(joined.back(), false)) joined += u'\\';
  joined += name;
  return joined;
}

}  // namespace tesk
