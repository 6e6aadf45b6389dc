#include "line_reader.h"

#include <cerrno>
#include <unistd.h>

bool LineBuffer::takeLine(std::string &line) {
  size_t end = pending_.find('\n', start_);
  if (end == std::string::npos) {
    // Keep only the unfinished line, so the buffer never holds served lines.
    pending_.erase(0, start_);
    start_ = 0;
    return false;
  }
  line.assign(pending_, start_, end - start_);
  start_ = end + 1;
  return true;
}

bool LineBuffer::takeRest(std::string &line) {
  if (start_ >= pending_.size()) return false;
  line.assign(pending_, start_, std::string::npos);
  pending_.clear();
  start_ = 0;
  return true;
}

bool LineReader::next(std::string &line) {
  char chunk[65536];
  while (!buffer_.takeLine(line)) {
    if (ended_) return buffer_.takeRest(line);
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the input like its end: there is nobody left to answer.
    if (got <= 0)
      ended_ = true;
    else
      buffer_.append(std::string_view(chunk, static_cast<size_t>(got)));
  }
  return true;
}
