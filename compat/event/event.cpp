// Kernel event queues on Linux: a queue is an epoll descriptor, and a watched
// process is a pidfd registered in it. A pidfd becomes readable when its
// process ends, before the parent reaps it: the moment at which macOS fires
// NOTE_EXIT. The pidfds are held in a table of this process, keyed by queue
// and pid, and closed when their event is delivered or their watch deleted.
// Linux's close of a queue cannot be seen here; the watches of a closed queue
// are released when a new queue gets its descriptor number.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "compat/event.h"

namespace {

struct watch {
  int kq;  // -1: a free slot
  pid_t pid;
  int pidfd;
  void *udata;
};

watch *watches = nullptr;
size_t watch_capacity = 0;

// Releases the pidfd of a watch, keeping errno (a close that fails with EINTR
// has still released the descriptor on Linux, so it is never repeated).
void release(watch *entry) {
  int saved = errno;
  close(entry->pidfd);
  errno = saved;
  *entry = watch{-1, 0, -1, nullptr};
}

watch *find_watch(int kq, pid_t pid) {
  for (size_t i = 0; i < watch_capacity; ++i) {
    if (watches[i].kq == kq && watches[i].pid == pid) return &watches[i];
  }
  return nullptr;
}

watch *find_pidfd(int kq, int pidfd) {
  for (size_t i = 0; i < watch_capacity; ++i) {
    if (watches[i].kq == kq && watches[i].pidfd == pidfd) return &watches[i];
  }
  return nullptr;
}

// A free slot, grown when full; nullptr when memory ran out.
watch *free_watch() {
  for (size_t i = 0; i < watch_capacity; ++i) {
    if (watches[i].kq < 0) return &watches[i];
  }
  size_t grown = watch_capacity == 0 ? 4 : watch_capacity * 2;
  auto *larger = static_cast<watch *>(realloc(watches, grown * sizeof *watches));
  if (larger == nullptr) return nullptr;
  for (size_t i = watch_capacity; i < grown; ++i) larger[i] = watch{-1, 0, -1, nullptr};
  watches = larger;
  watch *slot = &watches[watch_capacity];
  watch_capacity = grown;
  return slot;
}

// A pidfd for a live process that holds `pid`; -1 with ESRCH when there is
// none (gone, a zombie or ended, or a thread id that is no process's pid).
int open_live_process(uintptr_t ident) {
  auto pid = static_cast<pid_t>(ident);
  if (pid <= 0 || static_cast<uintptr_t>(pid) != ident) {
    errno = ESRCH;
    return -1;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno != EMFILE && errno != ENFILE && errno != ENOMEM) errno = ESRCH;
    return -1;
  }
  pollfd ended = {pidfd, POLLIN, 0};
  const timespec no_wait = {0, 0};
  // ppoll, not poll: test builds take the programs' poll over.
  if (ppoll(&ended, 1, &no_wait, nullptr) != 0) {
    close(pidfd);
    errno = ESRCH;
    return -1;
  }
  return pidfd;
}

int add_watch(int kq, const struct kevent &change) {
  auto pid = static_cast<pid_t>(change.ident);
  if (watch *existing = find_watch(kq, pid); existing != nullptr) {
    existing->udata = change.udata;
    return 0;
  }
  int pidfd = open_live_process(change.ident);
  if (pidfd < 0) return errno;
  watch *slot = free_watch();
  epoll_event interest = {};
  interest.events = EPOLLIN;
  interest.data.fd = pidfd;
  if (slot == nullptr || epoll_ctl(kq, EPOLL_CTL_ADD, pidfd, &interest) != 0) {
    int error = slot == nullptr ? ENOMEM : errno;
    close(pidfd);
    return error == EINVAL ? EBADF : error;
  }
  *slot = watch{kq, pid, pidfd, change.udata};
  return 0;
}

int delete_watch(int kq, const struct kevent &change) {
  watch *entry = find_watch(kq, static_cast<pid_t>(change.ident));
  if (entry == nullptr) return ENOENT;
  release(entry);
  return 0;
}

// 0, or the errno of a change that cannot be made.
int apply_change(int kq, const struct kevent &change) {
  if (change.filter != EVFILT_PROC) return EINVAL;
  if (change.flags == EV_ADD && change.fflags == NOTE_EXIT) return add_watch(kq, change);
  if (change.flags == EV_DELETE) return delete_watch(kq, change);
  return EINVAL;
}

int timeout_ms(const struct timespec *timeout) {
  if (timeout == nullptr) return -1;
  if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= 1000000000) return -2;
  int64_t ms = static_cast<int64_t>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// The ended processes of the queue, at most `nevents`, each delivered once.
int collect_ends(int kq, struct kevent *eventlist, int nevents, int wait_ms) {
  epoll_event ready[16];
  int room = nevents < 16 ? nevents : 16;
  int count = epoll_wait(kq, ready, room, wait_ms);
  if (count < 0) return fail_with(errno == EINVAL ? EBADF : errno);
  int delivered = 0;
  for (int i = 0; i < count; ++i) {
    watch *entry = find_pidfd(kq, ready[i].data.fd);
    if (entry == nullptr) continue;
    EV_SET(&eventlist[delivered], static_cast<uintptr_t>(entry->pid), EVFILT_PROC,
           EV_EOF | EV_ONESHOT, NOTE_EXIT, 0, entry->udata);
    ++delivered;
    release(entry);
  }
  return delivered;
}

}  // namespace

extern "C" int kqueue(void) {
  int kq = epoll_create1(EPOLL_CLOEXEC);
  if (kq < 0) return -1;
  for (size_t i = 0; i < watch_capacity; ++i) {
    if (watches[i].kq == kq) release(&watches[i]);
  }
  return kq;
}

extern "C" int kevent(int kq, const struct kevent *changelist, int nchanges,
                      struct kevent *eventlist, int nevents, const struct timespec *timeout) {
  if (nchanges < 0 || nevents < 0 || (nchanges > 0 && changelist == nullptr) ||
      (nevents > 0 && eventlist == nullptr)) {
    return fail_with(EINVAL);
  }
  int wait_ms = timeout_ms(timeout);
  if (wait_ms == -2) return fail_with(EINVAL);
  int errors = 0;
  for (int i = 0; i < nchanges; ++i) {
    int error = apply_change(kq, changelist[i]);
    if (error == 0) continue;
    if (errors >= nevents) return fail_with(error);
    struct kevent *report = &eventlist[errors++];
    *report = changelist[i];
    report->flags = EV_ERROR;
    report->data = error;
  }
  if (errors > 0) return errors;
  if (nevents == 0) return 0;
  return collect_ends(kq, eventlist, nevents, wait_ms);
}
