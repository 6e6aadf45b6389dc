#include "search.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "process_table.h"

namespace {

// Spare room for processes and descriptors that appear between an estimate
// and the listing.
constexpr size_t spareProcessSlots = 64;
constexpr size_t spareDescriptorEntries = 16;

uint16_t hostPort(int networkPortField) {
  return ntohs(static_cast<uint16_t>(static_cast<uint32_t>(networkPortField) & 0xffff));
}

// Room for a first listing of a process's descriptors: only a process with
// more open descriptors than this needs the estimate and a second listing.
constexpr size_t firstListingEntries = 256;

// The listed descriptors of a process into `entries`; none when the process
// cannot be inspected.
void listedDescriptors(int32_t pid, std::vector<proc_fdinfo> &entries) {
  size_t room = firstListingEntries;
  entries.resize(room);
  int filled = listDescriptors(pid, entries.data(), static_cast<int>(room * fdinfoStride));
  if (filled >= static_cast<int>(room * fdinfoStride)) {
    // The listing filled its room and may have left some out.
    int estimate = listDescriptors(pid, nullptr, 0);
    room = static_cast<size_t>(std::max(estimate, 0)) / fdinfoStride + spareDescriptorEntries;
    room = std::min(room, static_cast<size_t>(INT_MAX / fdinfoStride));
    entries.resize(room);
    filled = listDescriptors(pid, entries.data(), static_cast<int>(room * fdinfoStride));
  }
  entries.resize(std::min(static_cast<size_t>(std::max(filled, 0)) / fdinfoStride, room));
}

}  // namespace

SearchState startSearch() { return SearchState{realUserId(), 0}; }

// Nothing but the kind and the four end values is tested: a TCP socket in any
// state with these ends holds the connection.
bool socketMatches(const socket_fdinfo &record, const Connection &connection) {
  if (record.psi.soi_kind != SOCKINFO_TCP) return false;
  const in_sockinfo &ends = record.psi.soi_proto.pri_tcp.tcpsi_ini;
  if (hostPort(ends.insi_lport) != connection.clientPort) return false;
  if (hostPort(ends.insi_fport) != connection.listenerPort) return false;
  bool ipv4 = (ends.insi_vflag & INI_IPV4) != 0;
  if (mappedSocketAddress(ends.insi_laddr, ipv4) != connection.clientHost) return false;
  return mappedSocketAddress(ends.insi_faddr, ipv4) == connection.listenerHost;
}

// The cheap tests come first: the descriptor's kind before its record is read,
// and in the record the kind and the ports before the addresses.
bool holds(int32_t pid, const Connection &connection) {
  std::vector<proc_fdinfo> entries;
  listedDescriptors(pid, entries);
  socket_fdinfo record;
  for (const proc_fdinfo &entry : entries) {
    if (entry.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    if (!readSocketRecord(pid, entry.proc_fd, record)) continue;
    if (socketMatches(record, connection)) return true;
  }
  return false;
}

std::vector<int32_t> ownProcesses(uint32_t uid) {
  int estimate = listUserProcesses(uid, nullptr, 0);
  size_t slots = static_cast<size_t>(std::max(estimate, 0)) / sizeof(int32_t) + spareProcessSlots;
  slots = std::min(slots, static_cast<size_t>(INT_MAX) / sizeof(int32_t));
  std::vector<int32_t> buffer(slots);
  int filled = listUserProcesses(uid, buffer.data(), static_cast<int>(slots * sizeof(int32_t)));
  std::vector<int32_t> pids;
  if (filled < static_cast<int>(sizeof(int32_t))) return pids;
  size_t listed = std::min(slots, static_cast<size_t>(filled) / sizeof(int32_t));
  for (size_t i = 0; i < listed; ++i)
    if (buffer[i] > 0) pids.push_back(buffer[i]);
  return pids;
}

// The remembered owner counts only while it is still a process of this user:
// it may have changed its user id since, or ended and left its pid to a
// process of another user.
bool rememberedOwnerHolds(const SearchState &state, const Connection &connection) {
  return state.lastOwner > 0 && runsAsUser(state.lastOwner, state.ownUid) && holds(state.lastOwner, connection);
}

std::optional<int32_t> owner(SearchState &state, const Connection &connection) {
  if (rememberedOwnerHolds(state, connection)) return state.lastOwner;
  for (int32_t pid : ownProcesses(state.ownUid)) {
    if (pid == state.lastOwner) continue;  // tried first already
    if (holds(pid, connection)) {
      state.lastOwner = pid;
      return pid;
    }
  }
  return std::nullopt;
}
