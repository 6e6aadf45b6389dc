// Request lines from a descriptor: each line without its line feed, and a last
// line that has no line feed as well.
#pragma once

#include <string>
#include <string_view>

// The pure part: bytes in, whole lines out.
class LineBuffer {
 public:
  void append(std::string_view bytes) { pending_.append(bytes); }
  // Takes the next complete line (without its line feed) into `line`.
  bool takeLine(std::string &line);
  // At the end of input: takes what is left, if anything, as the last line.
  bool takeRest(std::string &line);

 private:
  std::string pending_;
  size_t start_ = 0;
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; false at the end of input (or when it cannot be read).
  bool next(std::string &line);

 private:
  int fd_;
  bool ended_ = false;
  LineBuffer buffer_;
};
