// Request lines from a descriptor: each line without its line ending (a line
// feed, or a carriage return and a line feed), and a last line that has no
// line feed as well, kept whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The pure part: bytes in, whole lines out. Each byte is searched for a line
// feed once, however many pieces a long line arrives in.
class LineBuffer {
 public:
  void append(std::string_view bytes) { pending_.append(bytes); }
  // Takes the next complete line into `line`, without its line feed and
  // without a carriage return directly before the line feed.
  bool takeLine(std::string &line);
  // At the end of input: takes what is left, if anything, as the last line,
  // exactly as it arrived (a carriage return at its end is part of it).
  bool takeRest(std::string &line);
  // How many bytes the line-feed searches have looked at so far.
  size_t bytesSearched() const { return searched_; }

 private:
  std::string pending_;
  size_t start_ = 0;     // where the unfinished line begins
  size_t scanned_ = 0;   // bytes from start_ on that hold no line feed
  size_t searched_ = 0;
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; false at the end of input. A descriptor without data yet
  // (a non-blocking one) is waited for; only a read of 0 bytes is the end, or
  // an error that no wait can mend.
  bool next(std::string &line);

 private:
  int fd_;
  bool ended_ = false;
  LineBuffer buffer_;
};
