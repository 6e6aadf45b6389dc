// Kernel event queues, as far as the supervisor uses them: a queue that
// reports the end of one process (EVFILT_PROC with NOTE_EXIT), whose
// descriptor can be polled for reading.
//
// On Linux compat_event serves them: the queue is an epoll descriptor, and a
// process whose end is watched is held by a pidfd in it, which becomes readable
// at the moment the process ends (before its parent reaps it), as the event
// fires on macOS. Only EVFILT_PROC with NOTE_EXIT is served; any other filter,
// note or flag answers EINVAL.
#pragma once

#include <stdint.h>
#include <time.h>

// Apple's layout: 32 bytes on a 64-bit machine.
struct kevent {
  uintptr_t ident;  // for EVFILT_PROC: the pid
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void *udata;
};

#define EVFILT_PROC (-5)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ONESHOT 0x0010
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

#define NOTE_EXIT 0x80000000U

#define EV_SET(event, a, b, c, d, e, f) \
  do {                                  \
    struct kevent *event_ = (event);    \
    event_->ident = (a);                \
    event_->filter = (b);               \
    event_->flags = (c);                \
    event_->fflags = (d);               \
    event_->data = (e);                 \
    event_->udata = (f);                \
  } while (0)

// A new, empty queue: its descriptor, or -1 with errno.
extern "C" int kqueue(void);

// Applies `nchanges` changes, then returns up to `nevents` events, waiting at
// most `timeout` (nullptr: without limit) while none is there.
// Changes: EV_ADD of EVFILT_PROC with NOTE_EXIT for a pid (ESRCH when no live
// process has it: gone, a zombie, or already ended), EV_DELETE of one added
// (ENOENT when there is none). A change that fails is reported as an event
// with EV_ERROR and the errno in `data` while there is room in the event list;
// without room the call returns -1 with that errno.
// Events: the end of a watched process, once, with NOTE_EXIT in `fflags`,
// EV_EOF and EV_ONESHOT in `flags` and the `udata` of its change; its watch is
// gone after that.
extern "C" int kevent(int kq, const struct kevent *changelist, int nchanges,
                      struct kevent *eventlist, int nevents, const struct timespec *timeout);
