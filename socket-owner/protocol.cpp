/*
 * Turns request lines into answer words and writes them out; configureOutput has to run before the
 * first answer.
 */
#include "protocol.h"

#include <csignal>
#include <cstdio>

#include "request.h"

std::string_view answerTo(std::string_view line, SearchState &state) {
  std::optional<Connection> connection = parseRequest(line);
  if (!connection) return answerMalformed;
  // A successful scan stores its process in state, so the next request tries that one first.
  return owner(state, *connection) ? answerOwn : answerNone;
}

LineReader requestLines(int fd) { return LineReader(fd, shortenRequestLine, requestShortenAfter); }

std::string_view answerToLine(const LineReader &lines, std::string_view line, SearchState &state) {
  return lines.lastRefused() ? answerMalformed : answerTo(line, state);
}

void configureOutput() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
}

bool writeAnswer(std::string_view answer) {
  if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size()) return false;
  // Flushing here makes a failed write show up with this answer, which ends main's loop.
  return std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}
