/*
 * Lists the process ids, asks for each one's usage record and gathers the results as text, which
 * writeAll then sends to a descriptor. A process that ends between the listing and its query gives
 * no footprint and is passed over, so it costs one line, not the sample. Nothing is kept between
 * calls.
 */
#include "sample.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform.h"
#include "retry_eintr.h"

// The sample reads this field of the system's usage record at this offset; a
// build against other declarations than the system's stops here.
static_assert(sizeof(rusage_info_v0) == 96, "rusage_info_v0");
static_assert(offsetof(rusage_info_v0, ri_phys_footprint) == 72, "ri_phys_footprint");

namespace {

// Room for processes started between the estimate and the listing.
constexpr int spareProcessSlots = 64;

template <typename Number>
void appendDecimal(std::string &output, Number value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 digits hold any 64-bit value
  // to_chars writes no terminating NUL, so `end` alone marks where the digits stop.
  output.append(digits, end);
}

}  // namespace

std::vector<int32_t> listedProcesses() {
  int estimate = proc_listallpids(nullptr, 0);
  // The cap keeps the byte count passed below within an int. An estimate of 100 gives 164 slots; a
  // failed or zero estimate gives 64.
  int slots = estimate >= 1 ? std::min(estimate, INT_MAX / 4 - spareProcessSlots) + spareProcessSlots
                            : spareProcessSlots;
  std::vector<int32_t> pids(static_cast<size_t>(slots));
  int count = proc_listallpids(pids.data(), slots * static_cast<int>(sizeof(int32_t)));
  if (count <= 0) return {};
  pids.resize(static_cast<size_t>(std::min(slots, count)));
  return pids;
}

std::optional<uint64_t> footprint(int32_t pid) {
  rusage_info_v0 usage;
  std::memset(&usage, 0, sizeof usage);
  if (proc_pid_rusage(pid, RUSAGE_INFO_V0, reinterpret_cast<rusage_info_t *>(&usage)) != 0)
    return std::nullopt;
  return usage.ri_phys_footprint;
}

void appendSampleLine(std::string &output, int32_t pid, uint64_t bytes) {
  appendDecimal(output, pid);
  output.push_back(' ');
  appendDecimal(output, bytes);
  output.push_back('\n');
}

std::string takeSample() {
  std::string output;
  for (int32_t pid : listedProcesses()) {
    if (pid <= 0) continue;
    if (std::optional<uint64_t> bytes = footprint(pid)) appendSampleLine(output, pid, *bytes);
  }
  return output;
}

bool writeAll(int fd, const std::string &text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t done = TESK_RETRY_EINTR(::write(fd, text.data() + written, text.size() - written));
    // A write may take only part of the text, and the next round goes on from there. A result of 0
    // ends the loop too, since repeating it might never progress.
    if (done <= 0) return false;
    written += static_cast<size_t>(done);
  }
  return true;
}
