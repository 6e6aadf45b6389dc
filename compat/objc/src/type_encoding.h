// Reading the object runtime's type encodings ("@24@0:8@16" and the like).
#pragma once
#include <cstddef>

namespace tesk_objc {

// The length of the first type in `encoding`, with its qualifiers but without
// the stack offset that may follow it; 0 when the text holds no whole type.
std::size_t firstTypeLength(const char *encoding);

}  // namespace tesk_objc
