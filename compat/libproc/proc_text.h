// Readers of the text that Linux's /proc gives about processes, descriptors and
// TCP sockets. Pure functions over strings, so that tests can feed them any text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace compat_libproc {

// A process directory name of /proc ("1234"): the pid, or nothing for any other
// entry ("self", "net", "01" are not pids).
std::optional<int> pidOfName(std::string_view name);

// A descriptor's entry name in /proc/<pid>/fd ("0", "17"): its number.
std::optional<int> descriptorOfName(std::string_view name);

// What /proc/<pid>/status tells about the process's owner and memory. The
// "Uid:" and "Gid:" lines hold the real, effective, saved and file-system ids.
struct ProcessStatus {
  bool hasRealUid = false;
  uint32_t realUid = 0;
  bool hasIds = false;        // both id lines were read whole
  uint32_t uids[3] = {};      // real, effective, saved
  uint32_t gids[3] = {};
  int parentPid = 0;          // PPid
  char state = 0;             // the letter of "State:" (Z for a zombie)
  uint64_t anonymousKiB = 0;  // RssAnon: anonymous memory resident now
  uint64_t swappedKiB = 0;    // VmSwap: anonymous memory swapped out
};
ProcessStatus parseStatus(std::string_view text);

// Where a process stands in the system's listing, from /proc/<pid>/stat: its
// state letter, its start time (clock ticks after boot) and whether it is a
// kernel thread (PF_KTHREAD among its flags), which the listing leaves out.
// Nothing for text of another form.
struct ListingPlace {
  char state = 0;
  uint64_t startTicks = 0;
  bool kernelThread = false;
};
std::optional<ListingPlace> listingPlaceOfStat(std::string_view text);

// The anonymous pages of a process from its /proc/<pid>/statm ("size resident
// shared text lib data dt", in pages): the resident pages less the file-backed
// and shared ones. Nothing for text of another form.
std::optional<uint64_t> anonymousPagesOfStatm(std::string_view text);

// The kind of an open descriptor, from the target of its /proc/<pid>/fd link.
enum class DescriptorKind { file, socket, pipe };
DescriptorKind descriptorKindOfLink(std::string_view target);

// The inode of a socket descriptor's link target ("socket:[12345]").
std::optional<uint64_t> socketInodeOfLink(std::string_view target);

// One row of /proc/<pid>/net/tcp or tcp6. Addresses are in network byte order:
// four bytes for the IPv4 table, sixteen for the IPv6 table; ports in host order.
struct TcpRow {
  std::array<uint8_t, 16> localAddress{};
  uint16_t localPort = 0;
  std::array<uint8_t, 16> remoteAddress{};
  uint16_t remotePort = 0;
  uint8_t state = 0;  // Linux's TCP state
  uint64_t inode = 0;
};

// Parses one data row of the table whose addresses have addressBytes bytes (4
// or 16); the heading row and malformed rows give nothing.
std::optional<TcpRow> parseTcpRow(std::string_view line, size_t addressBytes);

// Finds the row of the socket with that inode in a whole table.
std::optional<TcpRow> findTcpRow(std::string_view table, size_t addressBytes, uint64_t inode);

}  // namespace compat_libproc
