// The delivery step of a sweep: the watcher's signal to every member outside
// the leader's process group, the bookkeeping of `known`, and the sweep's
// result. deliver_to_member, deliver_to_known and record_termed are in sweep.h.
#pragma once

#include "sweep_pass.h"
#include "tree_context.h"

// Whether this system offers signalling by audit token.
bool token_signalling_available();

// The value of a `known` entry whose process had ended (its pid free, reused,
// or a zombie) before the sweep's snapshot was taken.
inline constexpr int32_t ended_before_snapshot = -1;

// Marks the remembered members that have ended, before the snapshot is taken.
// Whatever such a member started, it started before it ended, so the snapshot
// holds all of it that still lives: dropping the member hides nothing.
void mark_ended_members(tree_context *context);

// Delivers `signal` to the members of a classified snapshot and to remembered
// members that it no longer reaches. `incomplete` is the classification's
// verdict (incomplete or rescanned). Returns the count of deliveries when above
// 0, otherwise -1 when incomplete and 0 when complete.
int deliver_sweep(tree_context *context, const sweep_snapshot *snapshot, bool incomplete, int signal);
