// The least work an answer of tesk-socket-owner needs on Linux, for the
// socket-owner bench:
//   socket-owner-floor walk RUNS
//     a bare walk of every /proc/<pid>/fd with one readlink per entry (what a
//     full scan must read at least), RUNS times;
//   socket-owner-floor one RUNS PID LOCAL-IPV4 LOCAL-PORT REMOTE-IPV4 REMOTE-PORT
//     one read of the process's status (whose user ids tell whether it is
//     still a process of the caller's user), one descriptor listing of it,
//     with one readlink per entry, and one sock_diag lookup of one IPv4 socket
//     by its ends (what an answer decided by the remembered owner must read
//     at least), RUNS times.
// Prints the milliseconds per run.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

size_t readLinks(const char *folder) {
  DIR *fds = opendir(folder);
  if (fds == nullptr) return 0;
  size_t count = 0;
  char target[256];
  while (dirent *entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (readlinkat(dirfd(fds), entry->d_name, target, sizeof target) > 0) ++count;
  }
  closedir(fds);
  return count;
}

size_t walk() {
  DIR *proc = opendir("/proc");
  size_t count = 0;
  char folder[300];
  while (dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::snprintf(folder, sizeof folder, "/proc/%s/fd", entry->d_name);
    count += readLinks(folder);
  }
  closedir(proc);
  return count;
}

bool readStatus(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return got > 0;
}

bool lookup(const char *local, int localPort, const char *remote, int remotePort) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  inet_pton(AF_INET, local, request.body.id.idiag_src);
  inet_pton(AF_INET, remote, request.body.id.idiag_dst);
  request.body.id.idiag_sport = htons(static_cast<uint16_t>(localPort));
  request.body.id.idiag_dport = htons(static_cast<uint16_t>(remotePort));
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  char reply[8192];
  bool found = send(fd, &request, sizeof request, 0) == sizeof request &&
               recv(fd, reply, sizeof reply, 0) > 0 &&
               reinterpret_cast<nlmsghdr *>(reply)->nlmsg_type == SOCK_DIAG_BY_FAMILY;
  close(fd);
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "walk") == 0) {
    int runs = std::atoi(argv[2]);
    double start = nowMs();
    size_t links = 0;
    for (int i = 0; i < runs; ++i) links = walk();
    std::printf("%.4f %zu\n", (nowMs() - start) / runs, links);
    return 0;
  }
  if (argc == 8 && std::strcmp(argv[1], "one") == 0) {
    int runs = std::atoi(argv[2]);
    char folder[64], status[64];
    std::snprintf(folder, sizeof folder, "/proc/%s/fd", argv[3]);
    std::snprintf(status, sizeof status, "/proc/%s/status", argv[3]);
    double start = nowMs();
    bool found = true;
    for (int i = 0; i < runs; ++i) {
      found = readStatus(status) && found;
      readLinks(folder);
      found = lookup(argv[4], std::atoi(argv[5]), argv[6], std::atoi(argv[7])) && found;
    }
    if (!found) return 1;
    std::printf("%.4f\n", (nowMs() - start) / runs);
    return 0;
  }
  std::fprintf(stderr, "usage: %s walk RUNS | one RUNS PID LOCAL PORT REMOTE PORT\n", argv[0]);
  return 64;
}
