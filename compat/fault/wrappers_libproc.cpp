// compat's libproc calls, failed on request at the program's side of the
// interface (-Wl,--wrap for each, tesk_fault_wrap(... libproc)). A failure
// takes the form libproc gives it: -1 from the listing and usage calls, 0 from
// proc_pidinfo and proc_pidfdinfo, with errno set. While compat serves a call
// that goes through, its own system calls are neither counted nor failed.
#include <errno.h>

#include "compat/fault.h"
#include "compat/libproc.h"

extern "C" {
int __real_proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize);
int __real_proc_listallpids(void *buffer, int buffersize);
int __real_proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize);
int __real_proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize);
int __real_proc_pid_rusage(int pid, int flavor, rusage_info_t *buffer);
}

namespace {

bool refused(const char *call) {
  int error = compat::fault::should_fail(call);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

extern "C" {

int __wrap_proc_listpids(uint32_t type, uint32_t typeinfo, void *buffer, int buffersize) {
  if (refused("proc_listpids")) return -1;
  compat::fault::inside_compat serving;
  return __real_proc_listpids(type, typeinfo, buffer, buffersize);
}

int __wrap_proc_listallpids(void *buffer, int buffersize) {
  if (refused("proc_listallpids")) return -1;
  compat::fault::inside_compat serving;
  return __real_proc_listallpids(buffer, buffersize);
}

int __wrap_proc_pidinfo(int pid, int flavor, uint64_t arg, void *buffer, int buffersize) {
  if (refused("proc_pidinfo")) return 0;
  compat::fault::inside_compat serving;
  return __real_proc_pidinfo(pid, flavor, arg, buffer, buffersize);
}

int __wrap_proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize) {
  if (refused("proc_pidfdinfo")) return 0;
  compat::fault::inside_compat serving;
  return __real_proc_pidfdinfo(pid, fd, flavor, buffer, buffersize);
}

int __wrap_proc_pid_rusage(int pid, int flavor, rusage_info_t *buffer) {
  if (refused("proc_pid_rusage")) return -1;
  compat::fault::inside_compat serving;
  return __real_proc_pid_rusage(pid, flavor, buffer);
}

}  // extern "C"
