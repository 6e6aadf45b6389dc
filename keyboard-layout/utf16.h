// UTF-16 code units (what UCKeyTranslate writes) as UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A surrogate without its partner cannot be written as UTF-8; it becomes U+FFFD.
std::string utf8FromUtf16(const uint16_t *units, size_t count);
