// One request line in, one answer word out; and the answer's way to the caller.
#pragma once

#include <string_view>

#include "search.h"

// "own", "none" or "error malformed request" for one request line.
std::string_view answerTo(std::string_view line, SearchState &state);

// Line-buffers standard output, so that each answer reaches the caller as soon
// as it is written, and turns a reader that went away into a failed write
// instead of a signal.
void configureOutput();

// Writes the answer and a line feed. False when standard output has failed.
bool writeAnswer(std::string_view answer);
