// Request lines from a descriptor: each line without its line ending (a line
// feed, or a carriage return and a line feed), and a last line that has no
// line feed as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Shortens the start of an unfinished line in place to bytes that make, with
// whatever follows, the same line for its reader; false when no ending can make
// the line one that its reader would take (the line is refused then).
using LineShortener = bool (*)(std::string &start);

// The pure part: bytes in, whole lines out. Each byte is searched for a line
// feed once, however many pieces a long line arrives in.
//
// A buffer without a shortener keeps every line whole. With one, an unfinished
// line is shortened whenever it has grown by more than `shortenAfter` bytes;
// once the shortener refuses it, the line's bytes are dropped as they come, and
// the line is handed over as refused when it ends, with no text. So the memory
// a line takes stays bounded however long it is.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(LineShortener shorten, size_t shortenAfter) : shorten_(shorten), shortenAfter_(shortenAfter) {}
  void append(std::string_view bytes) { pending_.append(bytes); }
  // Takes the next complete line into `line`, without its line feed and
  // without a carriage return directly before the line feed.
  bool takeLine(std::string &line);
  // At the end of input: takes what is left, if anything, as the last line,
  // exactly as it arrived (a carriage return at its end is part of it), or as
  // shortened.
  bool takeRest(std::string &line);
  // Whether the line last taken was refused (its text is then empty).
  bool lastRefused() const { return lastRefused_; }
  // How many bytes the line-feed searches have looked at so far.
  size_t bytesSearched() const { return searched_; }
  // How many bytes of the unfinished line are held.
  size_t bytesHeld() const { return pending_.size() - start_; }

 private:
  void shortenUnfinished();
  bool takeRefused(std::string &line);

  LineShortener shorten_ = nullptr;
  size_t shortenAfter_ = 0;
  std::string pending_;
  size_t start_ = 0;     // where the unfinished line begins
  size_t scanned_ = 0;   // bytes from start_ on that hold no line feed
  size_t searched_ = 0;
  size_t shortenedSize_ = 0;  // the unfinished line's size when last shortened
  bool refusing_ = false;     // the unfinished line was refused
  bool lastRefused_ = false;
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(int fd, LineShortener shorten, size_t shortenAfter) : fd_(fd), buffer_(shorten, shortenAfter) {}
  // The next line; false at the end of input. A descriptor without data yet
  // (a non-blocking one) is waited for; only a read of 0 bytes is the end, or
  // an error that no wait can mend.
  bool next(std::string &line);
  // Whether the line last returned was refused by the shortener.
  bool lastRefused() const { return buffer_.lastRefused(); }

 private:
  int fd_;
  bool ended_ = false;
  LineBuffer buffer_;
};
