/*
 * Checks the JSON text byte for byte, first for single strings and then for nested objects. The
 * string cases go through quoted(), which starts from an empty output each time.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// The control character case passes a length of 3 because its text starts with a NUL, which would
// otherwise end it at once. 7F stays as it is, since only characters below 20 are escaped.
TEST(AppendJsonString, EscapesWhatJsonRequiresAndTheSlash) {
  struct Case {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"KeyA", R"("KeyA")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("\/")"},
      {"a/b//", R"("a\/b\/\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"§±", "\"§±\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBF", "\"\xEF\xBF\xBF\""},
  };
  for (const Case &c : cases) EXPECT_EQ(quoted(c.text), c.json) << c.json;
}

// One replacement is expected for each rejected byte, not for each broken sequence, so F4 90 80 80
// gives four.
TEST(AppendJsonString, WritesMalformedUtf8AsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view text;
    std::string json;
  } cases[] = {
      {"\xFF", "\"" + fffd + "\""},
      {"a\xC3", "\"a" + fffd + "\""},                        // cut short
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},               // overlong "/"
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},    // a surrogate
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // beyond U+10FFFF
      {"\x80/", "\"" + fffd + "\\/\""},
  };
  for (const Case &c : cases) EXPECT_EQ(quoted(c.text), c.json);
}

// Member "c" follows a closed empty object and still needs a comma, which shows that each level
// keeps its own state.
TEST(JsonWriter, SeparatesMembersAtEveryLevel) {
  JsonWriter json;
  json.beginObject();
  json.name("a");
  json.string("1");
  json.name("b");
  json.beginObject();
  json.endObject();
  json.name("c");
  json.beginObject();
  json.name("d");
  json.string("/");
  json.name("e");
  json.string("");
  json.endObject();
  json.endObject();
  EXPECT_EQ(json.take(), R"({"a":"1","b":{},"c":{"d":"\/","e":""}})");
  EXPECT_EQ(json.take(), "");
}

}  // namespace
