// tesk-socket-owner: answers, for each TCP connection named on standard input,
// whether a process of this program's user holds its client end.
#include <string>

#include "exit_statuses.h"
#include "protocol.h"
#include "search.h"

int main() {
  configureOutput();
  SearchState state = startSearch();
  LineReader input = requestLines(0);
  std::string line;
  while (input.next(line)) {
    // When the caller has gone, nobody is left to answer.
    if (!writeAnswer(answerToLine(input, line, state))) break;
  }
  return exitInputEnded;
}
