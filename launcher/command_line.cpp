#include "command_line.h"

namespace tesk {

namespace {

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Argument 0 follows its own rule: no escapes, every double quote opens or
// closes a group and is dropped, and a blank outside a group ends it.
std::u16string program_name(std::u16string_view line, size_t& at) {
  std::u16string name;
  bool quoted = false;
  for (; at < line.size() && (quoted || !blank(line[at])); ++at) {
    if (line[at] == u'"') {
      quoted = !quoted;
    } else {
      name += line[at];
    }
  }
  return name;
}

std::u16string next_argument(std::u16string_view line, size_t& at) {
  std::u16string argument;
  bool quoted = false;
  while (at < line.size()) {
    const char16_t c = line[at];
    if (c == u'\\') {
      size_t slashes = 0;
      while (at < line.size() && line[at] == u'\\') { ++slashes; ++at; }
      if (at < line.size() && line[at] == u'"') {
        argument.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) { argument += u'"'; ++at; }
      } else {
        argument.append(slashes, u'\\');
      }
    } else if (c == u'"') {
      if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
        argument += u'"';
        at += 2;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else if (blank(c) && !quoted) {
      break;
    } else {
      argument += c;
      ++at;
    }
  }
  return argument;
}

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;
  size_t at = 0;
  arguments.push_back(program_name(line, at));
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    arguments.push_back(next_argument(line, at));
  }
  return arguments;
}

void append_quoted_argument(std::u16string& line, std::u16string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(u" \t") != std::u16string_view::npos;
  if (quote) line += u'"';
  size_t slashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++slashes;
    } else {
      if (c == u'"') line.append(slashes + 1, u'\\');
      slashes = 0;
    }
    line += c;
  }
  if (quote) {
    line.append(slashes, u'\\');
    line += u'"';
  }
}

std::u16string child_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const auto& argument : arguments) {
    line += u' ';
    append_quoted_argument(line, argument);
  }
  return line;
}

}  // namespace tesk
