// Signals to single processes go through audit tokens, never to a bare pid: the
// token is taken first, then the identity (pid and start time) is confirmed, and
// the signal goes through the token. A pid reused after the token was taken
// names another process, which the token does not reach.
#include <csignal>

#include "delivery.h"
#include "identity_set.h"
#include "platform.h"
#include "process_rows.h"
#include "sweep.h"

namespace {

// The audit token of the process now holding `pid`; false when there is no name
// port, no token, or a token for another pid. The port is always released.
bool take_audit_token(int32_t pid, audit_token_t *token) {
  mach_port_name_t port = MACH_PORT_NULL;
  kern_return_t named = task_name_for_pid(mach_task_self(), pid, &port);
  bool usable = false;
  if (named == KERN_SUCCESS) {
    mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
    kern_return_t info =
        task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(token), &count);
    usable = info == KERN_SUCCESS && static_cast<int32_t>(token->val[5]) == pid;
  }
  if (port != MACH_PORT_NULL) mach_port_deallocate(mach_task_self(), port);
  return usable;
}

// Stamps the identity into `known` with this sweep's generation; false when
// there was no room for it. Members come in pid order: *cursor keeps the
// position of the last one.
bool remember_member(tree_context *context, const process_row &row, uint64_t *cursor) {
  if (!identity_make_room(&context->known)) return false;
  identity *entry = identity_insert_from(&context->known, cursor, row.pid, row.start_us, 0);
  entry->value = context->generation;
  return true;
}

// Whether a remembered member whose delivery failed stays in `known`: it goes
// when its pid is free, names another process, or is a zombie; it stays when
// the query cannot tell.
bool keep_unanswered(const identity &entry) {
  kinfo_proc record;
  int found = query_kinfo(entry.pid, &record);
  if (found < 0) return true;
  if (found == 0) return false;
  if (kinfo_start_us(&record) != entry.start_us) return false;
  return !kinfo_zombie(&record);
}

// A live member of the snapshot's classes.
bool live_member(const sweep_snapshot *snapshot, uint64_t i) {
  uint8_t c = snapshot->classes[i];
  return (c == class_member || c == class_tagged) && !snapshot->rows[i].zombie;
}

// Members of the snapshot, in pid order. Members of the leader's group are
// only remembered (the group signal reaches them); the others are signalled.
int deliver_to_members(tree_context *context, const sweep_snapshot *snapshot, int signal,
                       bool *incomplete) {
  int delivered = 0;
  uint64_t cursor = 0;
  for (uint64_t i = 0; i < snapshot->count; ++i) {
    const process_row &row = snapshot->rows[i];
    // Signalled before the tag rule ran: delivered, whatever the verification
    // found of it afterwards (it may have ended of that very signal).
    if (row.struck == early_signalled) {
      delivered += 1;
      remember_member(context, row, &cursor);
      continue;
    }
    if (!live_member(snapshot, i)) continue;
    if (row.pgid == context->leader_pid) {
      if (context->terming) record_termed(context, &row);
      remember_member(context, row, &cursor);
      continue;
    }
    if (row.struck == early_gone || deliver_to_member(context, &row, signal) == 0) {
      *incomplete = true;
      continue;
    }
    delivered += 1;
    remember_member(context, row, &cursor);
  }
  return delivered;
}

// Remembered members that this sweep's classification did not reach: they are
// signalled again until they are gone. Entries close up in place. A member
// found gone leaves the sweep incomplete, whenever it ended: a child it forked
// may have been collected for the table and ended before its record was
// copied, and a grandchild forked after the collection is not in the table.
int deliver_to_remembered(tree_context *context, int signal, bool *incomplete) {
  identity_set *known = &context->known;
  int delivered = 0;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < known->count; ++i) {
    identity entry = known->entries[i];
    bool keep = true;
    if (entry.value != context->generation) {
      process_row row{};
      row.pid = entry.pid;
      row.start_us = entry.start_us;
      if (deliver_to_known(context, &row, signal) == 1) {
        delivered += 1;
      } else {
        *incomplete = true;
        keep = keep_unanswered(entry);
      }
    }
    if (keep) known->entries[kept++] = entry;
  }
  known->count = kept;
  known->sorted_count = kept;
  return delivered;
}

}  // namespace

bool token_signalling_available() { return proc_signal_with_audittoken != nullptr; }

void record_termed(tree_context *context, const process_row *row) {
  if (identity_contains(&context->termed, row->pid, row->start_us)) return;
  if (!identity_make_room(&context->termed)) return;
  identity_insert(&context->termed, row->pid, row->start_us, 1);
}

int deliver_to_member(tree_context *context, const process_row *row, int signal) {
  if (signal == 0) return same_identity(row);
  if (signal == SIGTERM) {
    // One SIGTERM per identity; without room to remember it, none at all.
    if (identity_contains(&context->termed, row->pid, row->start_us)) return same_identity(row);
    if (!identity_make_room(&context->termed)) return same_identity(row);
  }
  audit_token_t token;
  bool usable = take_audit_token(row->pid, &token);
  bool alive = same_identity(row);
  // A live process that cannot be signalled still counts: the tree is not gone.
  if (!token_signalling_available() || !alive || !usable) return alive;
  int result = proc_signal_with_audittoken(&token, signal);
  if (signal == SIGTERM && result == 0) record_termed(context, row);
  return 1;
}

int deliver_to_known(tree_context *context, const process_row *row, int signal) {
  kinfo_proc record;
  if (query_kinfo(row->pid, &record) == 1 && kinfo_start_us(&record) == row->start_us &&
      !kinfo_zombie(&record) && record.kp_eproc.e_pgid == context->leader_pid) {
    return 1;
  }
  return deliver_to_member(context, row, signal);
}

void deliver_early(tree_context *context, sweep_snapshot *snapshot, int signal) {
  for (uint64_t i = 0; i < snapshot->count; ++i) {
    process_row &row = snapshot->rows[i];
    if (!live_member(snapshot, i) || row.pgid == context->leader_pid || row.struck != 0) continue;
    row.struck = deliver_to_member(context, &row, signal) == 1 ? early_signalled : early_gone;
  }
}

int deliver_sweep(tree_context *context, const sweep_snapshot *snapshot, bool incomplete,
                  int signal) {
  context->generation += 1;
  int total = 0;
  if (snapshot->count > 0) total += deliver_to_members(context, snapshot, signal, &incomplete);
  total += deliver_to_remembered(context, signal, &incomplete);
  if (total > 0) return total;
  return incomplete ? sweep_incomplete : sweep_none_left;
}
