// sock_diag for TCP. A dump asks for every state bit, so that listening,
// connected, closing and bound-only sockets all come back; a lookup is the
// kernel's own hash lookup of one socket, which costs the same however many
// sockets there are.
//
// One netlink socket serves the queries one after another (the callers have
// one thread), so that a lookup costs two calls rather than four. A query
// that ends in any other way than a whole answer read closes it, so that no
// part of an earlier answer is ever read as a later one's, and the next query
// opens another; a child made by fork opens its own, so that two processes
// never share one. It is close-on-exec.
#include "socket_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proc_files.h"
#include "retry_eintr.h"

namespace compat_libproc {
namespace {

// Every state, the bound-only one among them.
constexpr uint32_t allStates = ~0u;

size_t addressBytes(int family) { return family == AF_INET ? 4 : 16; }

DiagSocket socketOfMessage(const inet_diag_msg &message) {
  DiagSocket socket;
  socket.family = message.idiag_family;
  socket.state = message.idiag_state;
  size_t bytes = addressBytes(message.idiag_family);
  std::memcpy(socket.localAddress.data(), message.id.idiag_src, bytes);
  std::memcpy(socket.remoteAddress.data(), message.id.idiag_dst, bytes);
  socket.localPort = ntohs(message.id.idiag_sport);
  socket.remotePort = ntohs(message.id.idiag_dport);
  socket.interface = message.id.idiag_if;
  socket.cookie = {message.id.idiag_cookie[0], message.id.idiag_cookie[1]};
  socket.inode = message.idiag_inode;
  return socket;
}

// The attributes after the record: only whether the socket is IPv6-only.
void readAttributes(const uint8_t *data, size_t size, DiagSocket &socket) {
  while (size >= sizeof(nlattr)) {
    nlattr attribute;
    std::memcpy(&attribute, data, sizeof attribute);
    if (attribute.nla_len < sizeof(nlattr) || attribute.nla_len > size) return;
    if (attribute.nla_type == INET_DIAG_SKV6ONLY && attribute.nla_len >= sizeof(nlattr) + 1)
      socket.v6Only = data[sizeof(nlattr)] != 0;
    size_t step = NLA_ALIGN(attribute.nla_len);
    if (step >= size) return;
    data += step;
    size -= step;
  }
}

int sendAll(int fd, const void *request, size_t size) {
  ssize_t sent = TESK_RETRY_EINTR(::send(fd, request, size, 0));
  if (sent < 0) return -1;
  if (static_cast<size_t>(sent) != size) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// The socket that serves the queries; invalid until one is needed.
Fd &diagnostics() {
  static Fd socket;
  static const bool forkHandled = [] {
    // A child closes its copy (the parent's stays open) and opens its own.
    return ::pthread_atfork(nullptr, nullptr, [] { diagnostics() = Fd(); }) == 0;
  }();
  (void)forkHandled;
  return socket;
}

// Sends one request and reads replies until the query is answered, on the
// socket that serves the queries.
int ask(int fd, const inet_diag_req_v2 &body, bool dump, std::vector<DiagSocket> &sockets, bool &whole) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  request.header.nlmsg_seq = 1;
  request.body = body;
  if (sendAll(fd, &request, sizeof request) != 0) return -1;
  // A dump comes in parts of up to a page or two of messages each; a lookup's
  // answer is one message of a few hundred bytes.
  std::vector<uint8_t> buffer(dump ? 64 * 1024 : 8 * 1024);
  for (;;) {
    ssize_t got = TESK_RETRY_EINTR(::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC));
    if (got < 0) return -1;
    if (static_cast<size_t>(got) > buffer.size()) {  // a reply larger than the buffer
      errno = EMSGSIZE;
      return -1;
    }
    int error = 0;
    int more = parseDiagReply(buffer.data(), static_cast<size_t>(got), sockets, error);
    if (more < 0) {
      // The kernel's error message is its whole answer; a malformed one is not.
      whole = error != EPROTO;
      errno = error;
      return -1;
    }
    if (more == 0 || !dump) {
      whole = true;
      return 0;
    }
  }
}

int query(const inet_diag_req_v2 &body, bool dump, std::vector<DiagSocket> &sockets) {
  Fd &socket = diagnostics();
  if (!socket.valid()) socket = Fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket.valid()) return -1;
  bool whole = false;
  int result = ask(socket.get(), body, dump, sockets, whole);
  if (!whole) {
    int error = errno;
    socket = Fd();
    errno = error;
  }
  return result;
}

}  // namespace

int parseDiagReply(const uint8_t *data, size_t size, std::vector<DiagSocket> &sockets, int &error) {
  while (size >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size) break;
    if (header.nlmsg_type == NLMSG_DONE) return 0;
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr report{};
      if (header.nlmsg_len < NLMSG_LENGTH(sizeof report)) break;
      std::memcpy(&report, data + NLMSG_HDRLEN, sizeof report);
      error = report.error < 0 ? -report.error : EPROTO;
      return report.error == 0 ? 0 : -1;
    }
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      inet_diag_msg message;
      std::memcpy(&message, data + NLMSG_HDRLEN, sizeof message);
      if (message.idiag_family == AF_INET || message.idiag_family == AF_INET6) {
        DiagSocket socket = socketOfMessage(message);
        size_t start = NLMSG_LENGTH(sizeof message);
        size_t attributesStart = NLMSG_ALIGN(start);
        if (attributesStart < header.nlmsg_len)
          readAttributes(data + attributesStart, header.nlmsg_len - attributesStart, socket);
        sockets.push_back(socket);
      }
    }
    size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= size) return 1;
    data += step;
    size -= step;
  }
  if (size == 0) return 1;
  error = EPROTO;
  return -1;
}

int dumpTcpSockets(int family, std::vector<DiagSocket> &sockets) {
  inet_diag_req_v2 body{};
  body.sdiag_family = static_cast<uint8_t>(family);
  body.sdiag_protocol = IPPROTO_TCP;
  body.idiag_states = allStates;
  return query(body, true, sockets);
}

int diagnosticsDescriptor() { return diagnostics().get(); }

int lookupTcpSocket(const DiagSocket &known, DiagSocket &current) {
  inet_diag_req_v2 body{};
  body.sdiag_family = static_cast<uint8_t>(known.family);
  body.sdiag_protocol = IPPROTO_TCP;
  body.idiag_states = allStates;
  size_t bytes = addressBytes(known.family);
  std::memcpy(body.id.idiag_src, known.localAddress.data(), bytes);
  std::memcpy(body.id.idiag_dst, known.remoteAddress.data(), bytes);
  body.id.idiag_sport = htons(known.localPort);
  body.id.idiag_dport = htons(known.remotePort);
  body.id.idiag_if = known.interface;
  body.id.idiag_cookie[0] = known.cookie[0];
  body.id.idiag_cookie[1] = known.cookie[1];
  std::vector<DiagSocket> found;
  if (query(body, false, found) != 0) return -1;
  if (found.empty()) {
    errno = ENOENT;
    return -1;
  }
  current = found.front();
  return 0;
}

}  // namespace compat_libproc
