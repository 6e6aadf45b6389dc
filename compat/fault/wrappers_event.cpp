// compat's event queues, failed on request at the program's side of the
// interface (-Wl,--wrap, tesk_fault_wrap(... event)): a refused call returns
// -1 with the chosen errno, as the system's kqueue and kevent do.
#include <errno.h>

#include "compat/event.h"
#include "compat/fault.h"

extern "C" {
int __real_kqueue(void);
int __real_kevent(int kq, const struct kevent *changelist, int nchanges, struct kevent *eventlist,
                  int nevents, const struct timespec *timeout);
}

extern "C" {

int __wrap_kqueue(void) {
  if (int error = compat::fault::should_fail("kqueue"); error != 0) {
    errno = error;
    return -1;
  }
  compat::fault::inside_compat serving;
  return __real_kqueue();
}

int __wrap_kevent(int kq, const struct kevent *changelist, int nchanges, struct kevent *eventlist,
                  int nevents, const struct timespec *timeout) {
  if (int error = compat::fault::should_fail("kevent"); error != 0) {
    errno = error;
    return -1;
  }
  compat::fault::inside_compat serving;
  return __real_kevent(kq, changelist, nchanges, eventlist, nevents, timeout);
}

}  // extern "C"
