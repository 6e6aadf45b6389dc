// The leader: the supervisor's child in a new session. It tags the tree, starts
// the watcher, reports both pids, waits at the gate and becomes the provider
// command by exec.
#pragma once

#include <csignal>

#include "exit_statuses.h"
#include "tree_context.h"

// The caller's SIGCHLD action and signal mask as the program found them; the
// supervisor saves them before it forks the leader, which puts them back.
extern struct sigaction saved_child_action;
extern sigset_t saved_mask;

// Descriptors of the supervised form.
inline constexpr int control_fd = 3;
inline constexpr int gate_fd = 4;
inline constexpr int launch_report_fd = 5;
inline constexpr int exit_report_fd = 6;
inline constexpr int command_input_fd = 7;

// Runs in the child of the supervisor's fork; `command` is the NULL-terminated
// argument vector of the provider command. Never returns.
[[noreturn]] void run_leader(tree_context *context, char *const *command);

// Forks the watcher and waits for its readiness word: 0 ready, -1 failed (the
// watcher has then been killed and reaped).
int start_watcher(tree_context *context);

// Reads the two gate bytes "g\n" from descriptor 4: 0 passed, -1 not passed.
int await_gate();

// Kills and reaps the watcher, then ends the leader: by the stop signal it
// caught, if any, else with `status`.
[[noreturn]] void fail(int status);

// SIGKILL and reap the watcher, if there is one.
void reap_watcher();

// Puts back the actions of SIGTERM, SIGINT, SIGHUP and SIGPIPE that the leader
// found when it started.
void restore_signal_actions();

// The leader's handler of SIGTERM, SIGINT and SIGHUP: remembers the signal.
void on_stop_signal(int signal_number);
