// The inside of one sweep: the snapshot of the process table, the
// classification of its rows into tree members, and the verification of that
// decision against the live system. sweep_tree (sweep.cpp) runs them in order
// and hands the result to the delivery step (delivery.h).
#pragma once

#include <cstdint>

#include "tree_context.h"

// Class bytes of the rows of one pass; only member and tagged are tree members.
enum : uint8_t {
  class_rejected = 0,   // an identity check failed during this pass
  class_member = 1,
  class_undecided = 2,
  class_tagged = 3,
};

// One snapshot with the per-row data that survives the passes.
struct sweep_snapshot {
  process_row *rows;  // sorted by pid
  uint64_t count;
  uint8_t *classes;   // one class byte per row
  int64_t *queue;     // the members of one pass whose children and sessions are still to be taken in
  int64_t leader;     // index of the leader's row, -1 when there is none
};

// What the passes learned besides the classes.
struct sweep_outcome {
  bool incomplete;  // some evidence was unreadable or unconfirmed
  bool rescanned;   // the classification had to run again
};

// Candidates under launchd, by session id: what the session rule may take in.
struct session_root {
  int32_t sid;  // the session read for the row
  int64_t row;  // index of the row
};

// qsort comparator of the rows' first 32-bit signed field, the pid.
int compare_row_pid(const void *left, const void *right);

// Index of the row with this pid, or -1.
int64_t find_row(const process_row *rows, uint64_t count, int32_t pid);
// The same, searched outward from row `from`: cheaper for a pid near that row's.
int64_t find_row_near(const process_row *rows, uint64_t count, uint64_t from, int32_t pid);

// Reads the whole table (KERN_PROC_ALL with slack, at most four fetches while
// the table grows), converts and sorts it, and allocates the class bytes and
// the queue. 0, or -1 when reading failed or memory ran out (nothing is held).
int sweep_take_snapshot(sweep_snapshot *snapshot);
void sweep_snapshot_release(sweep_snapshot *snapshot);

// Frees the buffer of the records, which the snapshot keeps between sweeps;
// the next snapshot allocates it again.
void sweep_table_buffer_release();

// What a pass does with the members its first rules reached (children of
// members and the session rule), before the tag rule reads any argument area:
// a member that re-forks every millisecond is signalled sooner, while its
// generation in the table still lives. `strike` sees the classes of that
// moment; the sweep's own delivery comes later, as for every member.
struct member_strike {
  void (*strike)(tree_context *context, sweep_snapshot *snapshot, int signal);
  int signal;
};

// One classification pass over the snapshot. Sets outcome->incomplete when
// evidence failed. 0, or -1 when memory for the pass ran out.
int classify_rows(tree_context *context, sweep_snapshot *snapshot, bool leader_alive,
                  sweep_outcome *outcome, const member_strike *strike = nullptr);

// Checks the pass against the live system: the leader's identity (cleared in
// *leader_alive when it failed) and every member row, marking changed rows.
// true when the classification must run again.
bool verify_members(sweep_snapshot *snapshot, bool *leader_alive);

// Snapshot, then classification and verification until no rescan is needed;
// `strike`, when given, runs in the first pass only. 0 with the snapshot
// classified, or -1 (nothing held).
int classify_tree(tree_context *context, sweep_snapshot *snapshot, sweep_outcome *outcome,
                  const member_strike *strike = nullptr);
