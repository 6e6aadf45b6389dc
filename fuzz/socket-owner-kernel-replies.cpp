// Feeds arbitrary bytes to the readers of what the kernel tells compat's libproc
// about sockets and processes: sock_diag netlink replies, rows of the TCP text
// tables, status and statm text. The first byte picks the reader. Each must
// stay within its input and give values of the form it promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "proc_text.h"
#include "socket_diag.h"
#include "socket_record.h"

using namespace compat_libproc;

namespace {

void diagReply(const uint8_t *data, size_t size) {
  std::vector<DiagSocket> sockets;
  int error = 0;
  int more = parseDiagReply(data, size, sockets, error);
  if (more < -1 || more > 1) std::abort();
  if (more == -1 && error == 0) std::abort();
  for (const DiagSocket &socket : sockets) {
    if (socket.family != 2 && socket.family != 10) std::abort();  // AF_INET, AF_INET6
    socket_fdinfo record{};
    fillTcpRecord(socket, record);
    uint8_t flags = record.psi.soi_proto.pri_tcp.tcpsi_ini.insi_vflag;
    if (flags == 0 || (flags & ~(INI_IPV4 | INI_IPV6)) != 0) std::abort();
  }
}

void text(uint8_t which, std::string_view input) {
  switch (which % 4) {
    case 0:
      if (std::optional<TcpRow> row = parseTcpRow(input, 4)) (void)row->inode;
      break;
    case 1:
      if (std::optional<TcpRow> row = findTcpRow(input, 16, 1)) {
        if (row->inode != 1) std::abort();
      }
      break;
    case 2:
      (void)parseStatus(input);
      break;
    case 3:
      (void)anonymousPagesOfStatm(input);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] < 128)
    diagReply(data + 1, size - 1);
  else
    text(data[0], std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
  return 0;
}
