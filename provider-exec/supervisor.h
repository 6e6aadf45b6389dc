// The supervised run: the supervisor's start-up after a valid command line, the
// fork of the leader that becomes the provider command, and the supervisor's
// wait for it with the exit report.
#pragma once

#include <sys/types.h>

#include "exit_statuses.h"
#include "tree_context.h"

// Runs the supervised form with a zero-filled context that holds the command
// line's numbers and modes, and the command's argument vector (NULL-terminated).
// Returns the supervisor's exit status when the start-up fails; otherwise the
// supervisor ends in await_leader.
int run_supervisor(tree_context *context, char *const *command);

// Waits for the leader, writes its exit report on descriptor 6 and exits: 0
// after the report, 74 when it could not be written, 71 when waiting failed.
[[noreturn]] void await_leader(pid_t leader_pid);
