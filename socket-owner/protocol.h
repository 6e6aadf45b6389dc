// One request line in, one answer word out; and the answer's way to the caller.
#pragma once

#include <cstddef>
#include <string_view>

#include "line_reader.h"
#include "search.h"

// "own", "none" or "error malformed request" for one request line.
std::string_view answerTo(std::string_view line, SearchState &state);

// The request lines of standard input. A line is shortened to its request
// whenever it has grown by this many bytes, and refused once it is too long
// for any request, so that a line of any length takes little memory.
inline constexpr size_t requestShortenAfter = 64 * 1024;
LineReader requestLines(int fd);

// The answer to the line that `lines` returned last: "error malformed request"
// for a refused line, answerTo otherwise.
std::string_view answerToLine(const LineReader &lines, std::string_view line, SearchState &state);

// Line-buffers standard output, so that each answer reaches the caller as soon
// as it is written, and turns a reader that went away into a failed write
// instead of a signal.
void configureOutput();

// Writes the answer and a line feed. False when standard output has failed.
bool writeAnswer(std::string_view answer);
