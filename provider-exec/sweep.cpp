// sweep_tree: one snapshot of the process table, its classification into tree
// members, and the delivery of the watcher's signal.
#include "sweep.h"

#include "delivery.h"
#include "sweep_pass.h"

int sweep_tree(tree_context *context, int signal) {
  if (!token_signalling_available()) return sweep_unavailable;
  sweep_snapshot snapshot;
  sweep_outcome outcome;
  // The tag rule reads argument areas, which takes long beside many processes
  // of our user: what the cheaper rules found is signalled first.
  member_strike early{deliver_early, signal};
  if (classify_tree(context, &snapshot, &outcome, signal != 0 ? &early : nullptr) != 0)
    return sweep_incomplete;
  int result = deliver_sweep(context, &snapshot, outcome.incomplete || outcome.rescanned, signal);
  sweep_snapshot_release(&snapshot);
  return result;
}
