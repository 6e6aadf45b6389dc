// Windows paths as the launcher walks them: the parent of a path and the join
// of a name to a directory. Paths are taken as the system reports them; nothing
// is normalised or resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk {

// The path without its last component, or nothing when the path has no
// component after its prefix and root (C:\, \\server\share\, \\?\C:\).
// Separators between the parent and the last component are dropped, except
// the root's own.
std::optional<std::u16string> parent_path(std::u16string_view path);

// `directory`, one backslash unless it already ends in a separator, and `name`.
std::u16string join_path(std::u16string_view directory, std::u16string_view name);

}  // namespace tesk
