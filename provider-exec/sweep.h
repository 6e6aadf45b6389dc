// The sweep of the process table that finds the provider tree, and the delivery
// of the watcher's signal to its members by audit token.
#pragma once

#include "tree_context.h"

// Results of sweep_tree besides a positive count of deliveries.
inline constexpr int sweep_none_left = 0;        // nothing of the tree was reached; complete
inline constexpr int sweep_incomplete = -1;      // nothing reached, but the proof is not whole
inline constexpr int sweep_unavailable = -2;     // no signalling by audit token on this system

// Takes one snapshot of the process table, finds the members of the provider
// tree, signals (0, SIGTERM or SIGKILL) every member outside the leader's
// process group through its audit token, and delivers again to remembered
// members that the snapshot no longer ties to the tree.
// Returns the number of members signalled or found alive (above 0), 0 when
// nothing is left and the sweep was complete, -1 when nothing was reached but
// the sweep was incomplete or reading the table failed, -2 when signalling by
// audit token is unavailable.
int sweep_tree(tree_context *context, int signal);

// Delivers `signal` to one member through its audit token, after confirming its
// identity (pid and start_us of `row`). Returns 1 when a signal call was made,
// otherwise whether the process still has the row's identity. SIGTERM is sent
// at most once per identity (remembered in context->termed).
int deliver_to_member(tree_context *context, const process_row *row, int signal);

// As deliver_to_member, but a live member of the leader's process group counts
// as alive (1) without any signal: the group signal reaches it. Only `pid` and
// `start_us` of `row` are used.
int deliver_to_known(tree_context *context, const process_row *row, int signal);

// Remembers the row's identity in context->termed.
void record_termed(tree_context *context, const process_row *row);
