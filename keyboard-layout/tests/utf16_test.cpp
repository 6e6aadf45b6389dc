/*
 * Compares converted UTF-16 units with exact UTF-8 bytes, from one-byte to four-byte forms.
 */
#include "utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In D800 D800 DC00 the first unit has no low surrogate after it and is replaced, while the second
// pairs up and gives U+10000.
TEST(Utf8FromUtf16, ConvertsEveryPlaneAndReplacesUnpairedSurrogates) {
  struct Case {
    std::vector<uint16_t> units;
    std::string utf8;
  } cases[] = {
      {{}, ""},
      {{'a', 'B'}, "aB"},
      {{0x00A7}, "\xC2\xA7"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0xFFFF}, "\xEF\xBF\xBF"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xDC00, 'x'}, "\xEF\xBF\xBDx"},
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {{0x0000}, std::string("\0", 1)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.units.data(), c.units.size()), c.utf8);
  }
}

}  // namespace
