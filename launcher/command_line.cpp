/*
 * Splits a Windows command line into arguments and builds lines the other way. Both builders share
 * command_line and append_argument and differ only in the characters that force quotes.
 * batch_command_line does not call unsafe_for_batch itself, so its caller has to test the texts
 * first.
 */
#include "command_line.h"

#include "split_command_line.h"

namespace tesk {

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  std::u16string storage(line.size() + 1, u'\0');
  windows_command_line::split(line.data(), line.size(), storage.data(),
                              [&](size_t, const char16_t* begin, size_t units) {
                                // The units are copied into a string of their own, so the result
                                // does not depend on the local storage.
                                arguments.emplace_back(begin, units);
                              });
  return arguments;
}

namespace {

// Encloses `argument` in double quotes when it is empty or holds one of
// `specials`.
void append_argument(std::u16string& line, std::u16string_view argument,
                     std::u16string_view specials) {
  // A double quote alone does not force enclosing under blanks: a"b becomes a\"b.
  const bool quote = argument.empty() || argument.find_first_of(specials) != std::u16string_view::npos;
  if (quote) line += u'"';
  size_t slashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++slashes;
    } else {
      // The run of backslashes is already in the line, so adding as many again doubles it and one
      // more escapes the quote: a\"b becomes a\\\"b.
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

constexpr std::u16string_view blanks = u" \t";
// Blanks, cmd.exe's other argument separators, its operators and its escape.
constexpr std::u16string_view batch_specials = u" \t,;=&|<>^()@";

// The program is enclosed without doubling its backslashes, because argument 0 takes no escapes.
std::u16string command_line(std::u16string_view program,
                            const std::vector<std::u16string>& arguments,
                            std::u16string_view specials) {
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const auto& argument : arguments) {
    line += u' ';
    append_argument(line, argument, specials);
  }
  return line;
}

bool ends_with_ignoring_case(std::u16string_view text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char16_t c = text[i];
    // Only ASCII capitals in the text are folded, so the suffix must be given in lower case.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

void append_quoted_argument(std::u16string& line, std::u16string_view argument) {
  append_argument(line, argument, blanks);
}

std::u16string child_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
  return command_line(program, arguments, blanks);
}

bool is_batch_file(std::u16string_view program) {
  // For "run.BAT. ." the last kept unit is T, so "run.BAT" is tested; a name of only dots and
  // spaces becomes empty and gives false.
  const size_t last = program.find_last_not_of(u". ");
  const std::u16string_view name = last == std::u16string_view::npos
                                       ? std::u16string_view()
                                       : program.substr(0, last + 1);
  return ends_with_ignoring_case(name, u".bat") || ends_with_ignoring_case(name, u".cmd");
}

bool unsafe_for_batch(std::u16string_view text) {
  constexpr char16_t unsafe[] = {u'%', u'!', u'"', u'\r', u'\n', u'\0'};
  // The length is given because the set itself contains NUL, where a view made from the pointer
  // alone would stop.
  return text.find_first_of(std::u16string_view(unsafe, 6)) != std::u16string_view::npos;
}

std::u16string batch_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
  return command_line(program, arguments, batch_specials);
}

}  // namespace tesk
