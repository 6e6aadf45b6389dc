#include "process_table.h"

#include <cstring>

uint32_t realUserId() { return static_cast<uint32_t>(getuid()); }

int listUserProcesses(uint32_t uid, int32_t *pids, int bytes) {
  return proc_listpids(PROC_UID_ONLY, uid, pids, bytes);
}

int listDescriptors(int32_t pid, proc_fdinfo *entries, int bytes) {
  return proc_pidinfo(pid, PROC_PIDLISTFDS, 0, entries, bytes);
}

bool readSocketRecord(int32_t pid, int32_t fd, socket_fdinfo &record) {
  std::memset(&record, 0, sizeof record);
  // A shorter record than the whole is not one that can be read safely.
  return proc_pidfdinfo(pid, fd, PROC_PIDFDSOCKETINFO, &record, socketInfoSize) == socketInfoSize;
}
