/*
 * Turns the text of /proc records, folder names and link targets into values, with no system calls
 * of its own. The row parsers share nextField, which consumes a view from the left, so the order
 * of the calls is the order of the columns. Malformed input mostly gives nullopt; parseStatus
 * instead keeps going and reports through flags which ids it could read. findTcpRow cuts a table
 * into lines and leaves each to parseTcpRow.
 */
#include "proc_text.h"

#include <charconv>
#include <cstring>

#include "linux_task_flags.h"

namespace compat_libproc {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12kB", an empty field and a value too large for Number
  // are all refused rather than cut short.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The next field of a row of blank-separated fields, advancing `rest`.
std::string_view nextField(std::string_view &rest) {
  // A newline is not a separator here, so it would stay attached to the last field of a row. An
  // empty result means that the row has run out.
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  size_t end = rest.find_first_of(" \t");
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

std::optional<uint32_t> hexWord(std::string_view text) {
  // Eight hex digits are exactly 32 bits, so the parse below cannot overflow.
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An "ADDRESS:PORT" field. The kernel prints each 32-bit word of the address as
// the number that the word's bytes form in this machine's byte order, so storing
// the parsed number back in native order restores the network-order bytes.
bool parseEndpoint(std::string_view field, size_t addressBytes, std::array<uint8_t, 16> &address,
                   uint16_t &port) {
  size_t colon = field.find(':');
  // The colon must stand at 8 for a 4-byte address or at 32 for a 16-byte one, which refuses a row
  // of the other family and keeps every substr below in range.
  if (colon == std::string_view::npos || colon != addressBytes * 2) return false;
  std::string_view hex = field.substr(0, colon);
  for (size_t word = 0; word < addressBytes / 4; ++word) {
    std::optional<uint32_t> value = hexWord(hex.substr(word * 8, 8));
    if (!value) return false;
    // On a little-endian machine "0100007F" is stored as the bytes 7F 00 00 01, which is
    // 127.0.0.1. The port needs no such step: "0016" is simply 22.
    std::memcpy(address.data() + word * 4, &*value, 4);
  }
  std::string_view portText = field.substr(colon + 1);
  if (portText.size() != 4) return false;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + 4, port, 16);
  return error == std::errc() && end == portText.data() + 4;
}

// Takes the figure and ignores the unit after it: "\t  1234 kB" gives 1234. A value that does not
// parse counts as 0.
uint64_t kibOfStatusValue(std::string_view value) {
  std::string_view rest = value;
  std::optional<uint64_t> number = decimal<uint64_t>(nextField(rest));
  return number.value_or(0);
}

// The first three figures of an id line ("\t0\t0\t0\t0"): real, effective,
// saved.
bool threeIds(std::string_view value, uint32_t (&ids)[3]) {
  // Ids are written as they are read, so after a false return the array may be partly filled and
  // must not be used.
  std::string_view rest = value;
  for (uint32_t &id : ids) {
    std::optional<uint32_t> figure = decimal<uint32_t>(nextField(rest));
    if (!figure) return false;
    id = *figure;
  }
  return true;
}

}  // namespace

std::optional<int> pidOfName(std::string_view name) {
  // Ten digits are the length of the largest int, 2147483647; a larger ten-digit name passes here
  // and is refused by decimal. Refusing a leading zero leaves one spelling for each pid.
  if (name.empty() || name.size() > 10 || name[0] == '0') return std::nullopt;
  for (char c : name)
    if (!isDigit(c)) return std::nullopt;
  std::optional<int> pid = decimal<int>(name);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::optional<int> descriptorOfName(std::string_view name) {
  // Zero is a valid descriptor but not a valid pid name, so it is accepted before the shared
  // check.
  if (name == "0") return 0;
  return pidOfName(name);
}

ProcessStatus parseStatus(std::string_view text) {
  ProcessStatus status;
  bool uidsRead = false, gidsRead = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (key == "Uid") {
      // The real uid is kept on its own, so it can be served even when the effective or saved
      // figure does not parse.
      std::string_view rest = value;
      std::optional<uint32_t> uid = decimal<uint32_t>(nextField(rest));
      if (uid) {
        status.hasRealUid = true;
        status.realUid = *uid;
      }
      uidsRead = threeIds(value, status.uids);
    } else if (key == "Gid") {
      gidsRead = threeIds(value, status.gids);
    } else if (key == "PPid") {
      std::string_view rest = value;
      status.parentPid = decimal<int>(nextField(rest)).value_or(0);
    } else if (key == "State") {
      std::string_view rest = value;
      std::string_view letter = nextField(rest);
      status.state = letter.empty() ? 0 : letter[0];
    } else if (key == "RssAnon") {
      status.anonymousKiB = kibOfStatusValue(value);
    } else if (key == "VmSwap") {
      status.swappedKiB = kibOfStatusValue(value);
    }
  }
  // Both lines must have parsed in full, since callers use the uids and gids together once this is
  // set.
  status.hasIds = uidsRead && gidsRead;
  return status;
}

std::optional<ListingPlace> listingPlaceOfStat(std::string_view text) {
  // The command name stands in parentheses and may hold any character, ')'
  // too: the fields follow the last ')'. The state is the first of them, the
  // flags the seventh, the start time the twentieth.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  ListingPlace place;
  std::string_view state = nextField(rest);
  if (state.size() != 1) return std::nullopt;
  place.state = state[0];
  // With the state as field 1, this skips fields 2 to 6 and leaves the flags next; the later loop
  // skips 8 to 19 in the same way.
  for (int field = 2; field < 7; ++field)
    if (nextField(rest).empty()) return std::nullopt;
  std::optional<uint32_t> flags = decimal<uint32_t>(nextField(rest));
  if (!flags) return std::nullopt;
  place.kernelThread = (*flags & compat::linuxKernelThreadFlag) != 0;
  for (int field = 8; field < 20; ++field)
    if (nextField(rest).empty()) return std::nullopt;
  std::optional<uint64_t> start = decimal<uint64_t>(nextField(rest));
  if (!start) return std::nullopt;
  place.startTicks = *start;
  return place;
}

std::optional<uint64_t> anonymousPagesOfStatm(std::string_view text) {
  // nextField would leave the newline on the seventh figure, and decimal would then refuse it.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string_view rest = text;
  std::optional<uint64_t> figures[7];
  for (std::optional<uint64_t> &figure : figures) {
    figure = decimal<uint64_t>(nextField(rest));
    if (!figure) return std::nullopt;
  }
  // Exactly seven figures are accepted, so a row of another layout is refused instead of misread.
  if (!nextField(rest).empty()) return std::nullopt;
  uint64_t resident = *figures[1], shared = *figures[2];
  // The subtraction is unsigned and would wrap to a huge count. With 1200 resident and 900 shared
  // pages the result is 300.
  if (shared > resident) return std::nullopt;
  return resident - shared;
}

DescriptorKind descriptorKindOfLink(std::string_view target) {
  if (target.starts_with("socket:[")) return DescriptorKind::socket;
  if (target.starts_with("pipe:[")) return DescriptorKind::pipe;
  // Whatever is neither a socket nor a pipe lands here, including targets such as
  // "anon_inode:[eventpoll]".
  return DescriptorKind::file;
}

std::optional<uint64_t> socketInodeOfLink(std::string_view target) {
  constexpr std::string_view prefix = "socket:[";
  if (!target.starts_with(prefix) || !target.ends_with("]")) return std::nullopt;
  // For "socket:[12345]" this takes 14 - 8 - 1 = 5 characters. The two checks above guarantee at
  // least 9, so the length cannot wrap; "socket:[]" leaves an empty text, which decimal refuses.
  std::string_view digits = target.substr(prefix.size(), target.size() - prefix.size() - 1);
  return decimal<uint64_t>(digits);
}

std::optional<TcpRow> parseTcpRow(std::string_view line, size_t addressBytes) {
  if (addressBytes != 4 && addressBytes != 16) return std::nullopt;
  std::string_view rest = line;
  std::string_view slot = nextField(rest);
  // Rows start with a slot such as "0:"; the table's heading starts with "sl" and is turned away
  // here.
  if (slot.size() < 2 || slot.back() != ':') return std::nullopt;
  TcpRow row;
  if (!parseEndpoint(nextField(rest), addressBytes, row.localAddress, row.localPort)) return std::nullopt;
  if (!parseEndpoint(nextField(rest), addressBytes, row.remoteAddress, row.remotePort)) return std::nullopt;
  std::string_view state = nextField(rest);
  if (state.size() != 2) return std::nullopt;
  auto [stateEnd, stateError] = std::from_chars(state.data(), state.data() + 2, row.state, 16);
  if (stateError != std::errc() || stateEnd != state.data() + 2) return std::nullopt;
  // tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, timeout, then the inode.
  for (int skipped = 0; skipped < 5; ++skipped)
    if (nextField(rest).empty()) return std::nullopt;
  std::optional<uint64_t> inode = decimal<uint64_t>(nextField(rest));
  if (!inode) return std::nullopt;
  row.inode = *inode;
  return row;
}

std::optional<TcpRow> findTcpRow(std::string_view table, size_t addressBytes, uint64_t inode) {
  // Rows of sockets that no descriptor holds any more (time-wait, orphans) show
  // inode 0; no descriptor ever names that inode.
  if (inode == 0) return std::nullopt;
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    std::optional<TcpRow> row = parseTcpRow(line, addressBytes);
    // Headings and malformed lines give no row and are passed over, so one bad line does not end
    // the search.
    if (row && row->inode == inode) return row;
  }
  return std::nullopt;
}

}  // namespace compat_libproc
