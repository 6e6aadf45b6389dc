// The connection that a request names, with every address in the one 16-byte
// form in which addresses are held and compared: IPv6 addresses as their 16
// bytes in network order, IPv4 addresses as the IPv4-mapped IPv6 address
// ::ffff:a.b.c.d.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

using AddressBytes = std::array<uint8_t, 16>;

struct Connection {
  AddressBytes clientHost{};
  uint16_t clientPort = 0;
  AddressBytes listenerHost{};
  uint16_t listenerPort = 0;

  bool operator==(const Connection &) const = default;
};

// The 16-byte form of an IPv4 address given as its four network-order bytes.
inline AddressBytes mappedIpv4(const void *fourBytes) {
  AddressBytes bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes.data() + 12, fourBytes, 4);
  return bytes;
}
