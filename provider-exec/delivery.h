// The delivery step of a sweep: the watcher's signal to every member outside
// the leader's process group, the bookkeeping of `known`, and the sweep's
// result. deliver_to_member, deliver_to_known and record_termed are in sweep.h.
#pragma once

#include "sweep_pass.h"
#include "tree_context.h"

// Whether this system offers signalling by audit token.
bool token_signalling_available();

// Delivers `signal` to the members of a classified snapshot and to remembered
// members that it no longer reaches. `incomplete` is the classification's
// verdict (incomplete or rescanned). Returns the count of deliveries when above
// 0, otherwise -1 when incomplete and 0 when complete.
int deliver_sweep(tree_context *context, const sweep_snapshot *snapshot, bool incomplete, int signal);
