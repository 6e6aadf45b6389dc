// tesk-launcher.cfg: the configuration file of the configured mode. The file
// is UTF-8 text of key=value lines; these functions work on its whole text.
#pragma once

#include <optional>
#include <string_view>

namespace tesk {

// The value of `key` in the configuration text: the part after the first "="
// of the first line whose part before it is byte for byte `key` and whose value
// is not empty. Lines end at LF; a CR directly before an LF is dropped, any
// other CR is an ordinary character.
std::optional<std::string_view> config_value(std::string_view text, std::string_view key);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace tesk
