// A small writer of compact JSON text: objects, member names and strings, which
// is all the snapshot needs. No whitespace is written anywhere. The caller
// alternates names and values inside an object; the writer adds the commas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends `text` as a JSON string, quotes included. '"' and '\' are escaped, '/'
// is written as "\/", control characters as short escapes or \u00XX, and every
// other character as itself in UTF-8. Bytes that are not well-formed UTF-8 are
// written as U+FFFD, so the result is always valid JSON.
void appendJsonString(std::string &out, std::string_view text);

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  // The name of the next member of the innermost object; its value follows.
  void name(std::string_view memberName);
  void string(std::string_view value);
  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  std::string text_;
  std::vector<bool> objectHasMembers_;
};
