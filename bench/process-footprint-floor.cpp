// The least work a footprint sample needs on Linux, for the process-footprint
// bench: one small read per process (/proc/<pid>/statm, which carries the
// anonymous pages), the lines collected and written once, as one process run.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return 1;
  std::string output;
  char path[300], text[256];
  while (dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/statm", entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0) continue;
    output.append(entry->d_name).append(" ").append(text, static_cast<size_t>(got));
  }
  closedir(proc);
  return write(1, output.data(), output.size()) == static_cast<ssize_t>(output.size()) ? 0 : 1;
}
