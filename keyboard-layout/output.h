// Writing the program's one line to standard output.
#pragma once

#include <string_view>

// Writes all of `line` to standard output, continuing after short writes and
// interruptions; false when the write fails.
bool writeStandardOutput(std::string_view line);
