/*
 * Cuts /proc texts into fields without copying them and turns those into records. Numbers go
 * through parse_unsigned; parse_pid and parse_id then narrow its result. parse_stat counts fields
 * by position, while parse_status finds lines by name. Both fill a local record and copy it to the
 * caller's only once every needed field has parsed, so a failure leaves the caller's record as it
 * was. On the way out, procargs_layout takes its argc from count_strings.
 */
#include "proc_text.h"

#include <string.h>

#include <limits>

namespace compat::process {
namespace {

// Splits off the next field separated by single spaces; false at the end.
bool next_field(std::string_view *rest, std::string_view *field) {
  if (rest->empty()) return false;
  size_t space = rest->find(' ');
  *field = rest->substr(0, space);
  *rest = space == std::string_view::npos ? std::string_view() : rest->substr(space + 1);
  // Two spaces in a row give an empty field, which fails the parse instead of shifting the numbers
  // of the fields after it.
  return !field->empty();
}

bool parse_pid(std::string_view text, pid_t *pid) {
  uint64_t value = 0;
  // The range is checked before the cast, so 2147483648 is refused and cannot turn into a negative
  // pid. A minus sign already fails in parse_unsigned.
  if (!parse_unsigned(text, &value) || value > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
    return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

bool parse_id(std::string_view text, uint32_t *id) {
  uint64_t value = 0;
  // The full 32-bit range passes, 4294967295 included; one more is refused rather than wrapped to
  // 0, which would read as root.
  if (!parse_unsigned(text, &value) || value > std::numeric_limits<uint32_t>::max()) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// The value of "Name:\t..." in a status text, up to the end of its line.
bool status_value(std::string_view text, std::string_view name, std::string_view *value) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // The strict size test makes sure that a character follows the name, and the colon test keeps
    // a longer name with the same beginning from matching.
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      *value = line;
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The first three of the tab-separated ids of a Uid: or Gid: line.
bool parse_ids(std::string_view text, uint32_t *real, uint32_t *effective, uint32_t *saved) {
  uint32_t *targets[] = {real, effective, saved};
  for (uint32_t *target : targets) {
    size_t tab = text.find('\t');
    // A line with fewer than three ids leaves an empty text here, which parse_id refuses. Later
    // ids on the line are not looked at.
    if (!parse_id(text.substr(0, tab), target)) return false;
    text = tab == std::string_view::npos ? std::string_view() : text.substr(tab + 1);
  }
  return true;
}

}  // namespace

bool parse_unsigned(std::string_view text, uint64_t *value) {
  // Nineteen digits stay below 2^64, so the loop cannot overflow; the check after it narrows the
  // result to 63 bits. Leading zeros count as digits.
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  *value = result;
  return true;
}

bool parse_stat(std::string_view text, stat_fields *out) {
  // For "7 (a) b) S ..." open is 1 and close is 7, which gives the name "a) b". An empty name,
  // with close equal to open + 2, is accepted.
  size_t open = text.find(" (");
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    return false;
  stat_fields fields{};
  if (!parse_pid(text.substr(0, open), &fields.pid)) return false;
  std::string_view comm = text.substr(open + 2, close - open - 2);
  size_t comm_size = comm.size() < sizeof fields.comm - 1 ? comm.size() : sizeof fields.comm - 1;
  memcpy(fields.comm, comm.data(), comm_size);
  fields.comm[comm_size] = '\0';

  std::string_view rest = text.substr(close + 1);
  if (rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  // If the text ended at field 22, the newline would stay in the start time and parse_unsigned
  // would refuse it.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  std::string_view field;
  // After the command: state(3) ppid(4) pgrp(5) session(6) ... starttime(22).
  for (int number = 3; number <= 22; ++number) {
    if (!next_field(&rest, &field)) return false;
    switch (number) {
      case 3:
        if (field.size() != 1) return false;
        fields.state = field[0];
        break;
      case 4:
        if (!parse_pid(field, &fields.ppid)) return false;
        break;
      case 5:
        if (!parse_pid(field, &fields.pgrp)) return false;
        break;
      case 6:
        if (!parse_pid(field, &fields.session)) return false;
        break;
      case 22:
        if (!parse_unsigned(field, &fields.start_ticks)) return false;
        break;
      // Other fields are stepped over unparsed to keep the count, so a negative one such as tpgid
      // (field 8) does no harm.
      default:
        break;
    }
  }
  *out = fields;
  return true;
}

bool parse_status(std::string_view text, status_fields *out) {
  status_fields fields{};
  std::string_view value;
  if (!status_value(text, "Tgid", &value) || !parse_pid(value, &fields.tgid)) return false;
  if (!status_value(text, "TracerPid", &value) || !parse_pid(value, &fields.tracer_pid))
    return false;
  if (!status_value(text, "Uid", &value) ||
      !parse_ids(value, &fields.uid_real, &fields.uid_effective, &fields.uid_saved))
    return false;
  if (!status_value(text, "Gid", &value) ||
      !parse_ids(value, &fields.gid_real, &fields.gid_effective, &fields.gid_saved))
    return false;
  *out = fields;
  return true;
}

bool parse_boot_time(std::string_view text, int64_t *seconds) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.substr(0, 6) == "btime ") {
      uint64_t value = 0;
      if (!parse_unsigned(line.substr(6), &value)) return false;
      *seconds = static_cast<int64_t>(value);
      return true;
    }
    at = end + 1;
  }
  return false;
}

int64_t start_time_us(int64_t boot_seconds, uint64_t start_ticks, int64_t ticks_per_second) {
  // sysconf returns -1 on failure; the fallback also keeps the divisions below from dividing by
  // zero.
  if (ticks_per_second <= 0) ticks_per_second = 100;
  auto ticks = static_cast<int64_t>(start_ticks);
  // Whole seconds are split off first so that the ticks are not multiplied by a million in full.
  // With boot 1000 and 12345 ticks at 100 per second, whole is 123 and part is 45, giving
  // 1123450000.
  int64_t whole = ticks / ticks_per_second;
  int64_t part = ticks % ticks_per_second;
  return (boot_seconds + whole) * 1000000 + part * 1000000 / ticks_per_second;
}

int count_strings(std::string_view list) {
  int count = 0;
  for (char c : list)
    if (c == '\0') ++count;
  // "a\0b" counts 2 through this line; "a\0\0" is already 2, as an empty argument counts.
  if (!list.empty() && list.back() != '\0') ++count;
  return count;
}

std::string procargs_layout(std::string_view exec_path, std::string_view cmdline,
                            std::string_view environ) {
  int argc = count_strings(cmdline);
  std::string data(sizeof argc, '\0');
  memcpy(data.data(), &argc, sizeof argc);
  data.append(exec_path.data(), exec_path.size());
  // This NUL is there even when no padding follows. The padding is counted from the start of the
  // area, argc included: "/bin/ls" ends at 4 + 7 + 1 = 12, so the arguments start at 16.
  data.push_back('\0');
  while (data.size() % 8 != 0) data.push_back('\0');
  data.append(cmdline.data(), cmdline.size());
  // Without this NUL the last argument, already counted in argc, would run into the first
  // environment string.
  if (!cmdline.empty() && cmdline.back() != '\0') data.push_back('\0');
  data.append(environ.data(), environ.size());
  if (!environ.empty() && environ.back() != '\0') data.push_back('\0');
  return data;
}

}  // namespace compat::process
