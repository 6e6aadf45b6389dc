// One sample of the physical memory footprint of every process whose usage
// record can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The process ids that the system lists, with room for 64 processes more than
// its estimate. Entries beyond the filled part stay 0; an empty list when the
// listing fails.
std::vector<int32_t> listedProcesses();

// The process's ri_phys_footprint in bytes, or nothing when its usage record
// cannot be read.
std::optional<uint64_t> footprint(int32_t pid);

// Appends one output line: the pid, one space, the footprint, a line feed.
void appendSampleLine(std::string &output, int32_t pid, uint64_t bytes);

// The lines of every readable process, in listing order; pid 0 and the unused
// entries of the listing are passed over.
std::string takeSample();

// Writes all of `text` to a descriptor. False when the write fails.
bool writeAll(int fd, const std::string &text);
