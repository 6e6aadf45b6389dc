// The watcher's decisions that need no process: the control-line assembler,
// the words it understands, and the arithmetic of its sweep schedule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree_context.h"

// Watcher states (tree_context::state). The watcher only ever moves up.
enum watcher_state : int32_t {
  watching = 0,     // no timed work; waits for the application
  stdin_ended = 1,  // the stdin-end delay runs; sweeps only check liveness
  terminating = 2,  // SIGTERM sent; the grace period runs
  killing = 3,      // SIGKILL sent; 1.5 s to prove the tree gone
};

enum control_command {
  control_ignored,
  control_term,
  control_reap,
  control_leader_exit,
  control_stdin_end,
};

inline constexpr int64_t sweep_step_ns = 100 * 1000000LL;
inline constexpr int64_t kill_deadline_ns = 1500000000LL;
inline constexpr int max_poll_wait_ms = 25;

// The command named by one whole line (without its newline); exact comparison.
control_command classify_control_line(const char *line, size_t length);

// Feeds one byte of descriptor 3 to the line assembler held in the context.
// Returns true when the byte was a newline ending a line that did not overflow,
// with that line's command in *command.
bool assemble_control_byte(tree_context *context, char byte, control_command *command);

// The signal that deliveries and sweeps use in a state: 0, SIGTERM or SIGKILL.
int state_signal(int32_t state);

// `next`, but no later than 100 ms before the current deadline while that
// moment is still ahead of `now`.
int64_t limit_to_deadline(const tree_context *context, int64_t next, int64_t now);

// Plans the next sweep after a sweep with result `result` at time `now`: full
// sweeps back off 100, 200, 400, 800, then every 1000 ms; anything reached
// brings the next step 100 ms closer.
void reschedule_at(tree_context *context, int result, int64_t now);

// Whether the timed work at `now` must take a full sweep rather than the
// shortcut through `known`. `newly`: the leader's group was just seen gone;
// `answered`: the shortcut's deliveries to `known` (ignored when it is empty).
bool full_sweep_due(const tree_context *context, int64_t now, bool newly, int answered);

// The poll time-out for `remaining` nanoseconds before a deadline: rounded up to
// whole milliseconds, at most 25 ms so that the group probe runs often.
int poll_wait_ms(int64_t remaining);

// The poll time-out `wait_ms` (-1: none), shortened after the leader's end so
// that the group probe runs after 1, 2, 4, 8 and 16 ms, then every 25 ms again;
// each call takes the next step.
int probe_wait(tree_context *context, int wait_ms);
