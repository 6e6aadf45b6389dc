// Conversions between the launcher's UTF-16 strings and the UTF-8 bytes of its
// messages and configuration file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk {

// UTF-8 of `text`; an unpaired surrogate becomes U+FFFD.
std::string utf8_lossy(std::u16string_view text);

// UTF-16 of well-formed UTF-8, or nothing when `bytes` is not well-formed.
std::optional<std::u16string> utf16_from_utf8(std::string_view bytes);

// `text` in double quotes with backslash escapes, as the environment failure
// messages show names and values: \" \\ \0 \t \r \n, \u{..} for other control
// characters and for unpaired surrogates, everything else as UTF-8.
std::string escaped_quoted(std::u16string_view text);

}  // namespace tesk
