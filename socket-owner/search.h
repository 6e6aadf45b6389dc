// The search for the process of this program's user that holds the client end
// of a connection: its socket's local end is the client end and its remote end
// the listener end.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "connection.h"
#include "platform.h"

// Set up once at start and kept for the life of the program.
struct SearchState {
  uint32_t ownUid = 0;
  // The process found by the last successful scan, tried first on every later
  // search; 0 until the first one, never reset.
  int32_t lastOwner = 0;
};

SearchState startSearch();

// The id of a process of ownUid that holds the client end, or nothing.
std::optional<int32_t> owner(SearchState &state, const Connection &connection);

// Whether the process holds a TCP socket whose ends are those of the connection.
bool holds(int32_t pid, const Connection &connection);

// The ids of the processes of the user, in the order in which the system lists
// them.
std::vector<int32_t> ownProcesses(uint32_t uid);

// The 16-byte form of an address of a socket record (insi_laddr or insi_faddr,
// each a union of its own type); the socket's IPv4 flag tells which member of
// the union holds it.
template <typename AddressUnion>
AddressBytes mappedSocketAddress(const AddressUnion &address, bool ipv4) {
  if (ipv4) return mappedIpv4(&address.ina_46.i46a_addr4);
  AddressBytes bytes{};
  std::memcpy(bytes.data(), &address.ina_6, bytes.size());
  return bytes;
}

// Whether a TCP socket record has exactly the connection's ends, the client end
// as its local end.
bool socketMatches(const socket_fdinfo &record, const Connection &connection);
