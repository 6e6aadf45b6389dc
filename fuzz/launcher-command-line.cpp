// The launcher's command-line splitter on arbitrary UTF-16 text (the input's
// bytes taken in pairs), and the quoting that must give any split list back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line;
  for (size_t i = 0; i + 1 < size; i += 2) line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::vector<std::u16string> args = tesk::split_command_line(line);
  if (line.empty() != args.empty()) std::abort();
  // Everything after argument 0 round-trips through the child's command line.
  const std::vector<std::u16string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  std::vector<std::u16string> expected{u"C:\\Tesk\\Tesk.exe"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  if (tesk::split_command_line(tesk::child_command_line(expected[0], rest)) != expected) std::abort();
  return 0;
}
