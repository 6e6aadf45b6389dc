#include "line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "retry_eintr.h"

bool LineBuffer::takeLine(std::string &line) {
  size_t from = start_ + scanned_;
  const char *found = nullptr;
  if (from < pending_.size()) {
    found = static_cast<const char *>(std::memchr(pending_.data() + from, '\n', pending_.size() - from));
    size_t end = found != nullptr ? static_cast<size_t>(found - pending_.data()) + 1 : pending_.size();
    searched_ += end - from;
  }
  if (found == nullptr) {
    scanned_ = pending_.size() - start_;
    // Keep only the unfinished line, so the buffer never holds served lines.
    if (start_ > 0) {
      pending_.erase(0, start_);
      start_ = 0;
    }
    if (shorten_ != nullptr) shortenUnfinished();
    return false;
  }
  size_t end = static_cast<size_t>(found - pending_.data());
  if (refusing_) {
    start_ = end + 1;
    return takeRefused(line);
  }
  size_t length = end - start_;
  if (length > 0 && pending_[end - 1] == '\r') --length;
  line.assign(pending_, start_, length);
  start_ = end + 1;
  scanned_ = 0;
  shortenedSize_ = 0;
  lastRefused_ = false;
  return true;
}

// The unfinished line (all of pending_, which holds no line feed) once it
// has grown enough since it was last shortened; a refused line is dropped.
void LineBuffer::shortenUnfinished() {
  if (!refusing_ && pending_.size() - shortenedSize_ <= shortenAfter_) return;
  if (!refusing_ && !shorten_(pending_)) refusing_ = true;
  if (refusing_) pending_.clear();
  scanned_ = pending_.size();
  shortenedSize_ = pending_.size();
}

bool LineBuffer::takeRefused(std::string &line) {
  line.clear();
  refusing_ = false;
  scanned_ = 0;
  shortenedSize_ = 0;
  lastRefused_ = true;
  return true;
}

bool LineBuffer::takeRest(std::string &line) {
  if (refusing_) {
    pending_.clear();
    start_ = 0;
    return takeRefused(line);
  }
  if (start_ >= pending_.size()) return false;
  line.assign(pending_, start_, std::string::npos);
  pending_.clear();
  start_ = 0;
  scanned_ = 0;
  shortenedSize_ = 0;
  lastRefused_ = false;
  return true;
}

namespace {

// Waits until the descriptor has data or its end to read. False when it
// cannot be waited for.
bool awaitInput(int fd) {
  pollfd input{fd, POLLIN, 0};
  return TESK_RETRY_EINTR(::poll(&input, 1, -1)) > 0;
}

}  // namespace

bool LineReader::next(std::string &line) {
  char chunk[65536];
  while (!buffer_.takeLine(line)) {
    if (ended_) return buffer_.takeRest(line);
    ssize_t got = TESK_RETRY_EINTR(::read(fd_, chunk, sizeof chunk));
    if (got > 0) {
      buffer_.append(std::string_view(chunk, static_cast<size_t>(got)));
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking standard input that has nothing yet: wait for it.
      if (!awaitInput(fd_)) ended_ = true;
    } else {
      // The end of input, or an error that leaves nothing to read.
      ended_ = true;
    }
  }
  return true;
}
