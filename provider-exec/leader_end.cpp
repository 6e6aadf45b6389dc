/*
 * Turns a process's exit into a readable kqueue descriptor, which the caller owns until it passes
 * it to the stop function.
 */
#include "leader_end.h"

#include <cstdint>

#include "io.h"
#include "platform.h"

int watch_leader_end(pid_t leader) {
  int queue = kqueue();
  if (queue < 0) return -1;
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(leader), EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
  // With no room for events, a failed registration comes back as -1 with errno.
  if (kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) {
    close_quietly(queue);
    return -1;
  }
  return queue;
}

void stop_watching_leader_end(int queue) {
  struct kevent report;
  const timespec no_wait = {0, 0};
  kevent(queue, nullptr, 0, &report, 1, &no_wait);
  close_quietly(queue);
}
