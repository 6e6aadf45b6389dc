// The watcher: the leader's child in its own process group. It listens to the
// application on descriptor 3, ends the provider tree when asked or when the
// application is gone, and reports whether anything of the tree is left.
#pragma once

#include "tree_context.h"

// Sets the watcher up, reports readiness (0, or the errno of the failed step)
// as a 4-byte word on `ready_fd`, then watches. Never returns.
[[noreturn]] void run_watcher(int ready_fd, tree_context *context);

// The watcher's loop. Never returns.
[[noreturn]] void watch_owner(tree_context *context);

// Starts graceful termination: SIGTERM to the tree, then the grace period.
void watcher_term(tree_context *context);

// SIGKILL to the tree and the last 1.5 s; does nothing once killing.
void kill_group(tree_context *context);

// Writes "group-absent\n" (exit 0) or "group-unverifiable\n" (exit 71) on
// descriptor 3 and exits.
[[noreturn]] void watcher_complete(bool absent);
