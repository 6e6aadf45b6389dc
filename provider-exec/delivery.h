// The delivery step of a sweep: the watcher's signal to every member outside
// the leader's process group, the bookkeeping of `known`, and the sweep's
// result. deliver_to_member, deliver_to_known and record_termed are in sweep.h.
#pragma once

#include "sweep_pass.h"
#include "tree_context.h"

// Whether this system offers signalling by audit token.
bool token_signalling_available();

// What deliver_early got for a row (process_row::struck).
inline constexpr int32_t early_signalled = 1;  // signalled, or alive and not signallable
inline constexpr int32_t early_gone = 2;       // its identity no longer held

// Signals the members that a pass has reached so far outside the leader's
// group, each after its identity is confirmed, as deliver_sweep does (SIGTERM
// still once per identity), and notes the answer in the row. deliver_sweep
// then counts and remembers a signalled row as its own delivery, without a
// second signal, even when the verification found it changed since (it may
// have ended of that signal); a row whose identity no longer held counts as
// a failed delivery if it is still a member.
void deliver_early(tree_context *context, sweep_snapshot *snapshot, int signal);

// Delivers `signal` to the members of a classified snapshot and to remembered
// members that it no longer reaches. `incomplete` is the classification's
// verdict (incomplete or rescanned). Returns the count of deliveries when above
// 0, otherwise -1 when incomplete and 0 when complete.
int deliver_sweep(tree_context *context, const sweep_snapshot *snapshot, bool incomplete, int signal);
