// The end of the leader as an event the watcher can wait for beside
// descriptor 3: a kernel event queue that becomes readable when the leader
// process ends (before the supervisor reaps it).
#pragma once

#include <sys/types.h>

// A queue that reports the end of `leader`, which must be alive: its
// descriptor, or -1 with errno.
int watch_leader_end(pid_t leader);

// Takes what the queue reports, without waiting, and closes it.
void stop_watching_leader_end(int queue);
