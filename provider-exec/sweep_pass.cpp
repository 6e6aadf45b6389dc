// Classification of the snapshot's rows into members of the provider tree.
//
// Every row is first walked up to its root: a process directly under launchd
// (pid 1), or a direct child of the live leader. The rows under one root form
// its bucket. A bucket belongs to the tree as a whole when its root is a child
// of the leader, when the root is in the leader's session or in a session
// created by a member, or when the root carries the tree tag in its
// environment. Roots under launchd count only when they run as our user, are
// no older than the leader and are not zombies.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "identity_set.h"
#include "platform.h"
#include "process_rows.h"
#include "sweep_pass.h"
#include "sweep_tag.h"

namespace {

constexpr int64_t root_unresolved = -2;
constexpr int64_t no_root = -1;
constexpr int scan_retries = 8;  // more scans of a live process whose scan failed

// A zombie that was one already in the last snapshot (the tree context's
// `earlier_zombies`) had ended before that snapshot read it, so whatever it
// started was started before the listing of this snapshot and is in it: it
// hides nothing any more.
bool zombie_seen_before(const tree_context *context, const process_row &row) {
  return row.zombie && identity_contains(&context->earlier_zombies, row.pid, row.start_us);
}

// The arrays of one pass, freed together on every path.
struct pass_arrays {
  int64_t *root = nullptr;       // per row: its root, no_root or root_unresolved
  uint64_t *offsets = nullptr;   // n + 1 bucket start offsets
  int64_t *bucket = nullptr;     // row indexes grouped by root, in row order
  int64_t *queue = nullptr;      // member roots whose buckets are to be expanded
  session_root *sessions = nullptr;
  session_root *members = nullptr;  // roots that do not lead their session, while collected
  int64_t *by_group = nullptr;   // row indexes by process group, made on first need
  int32_t *group_sid = nullptr;  // per group run in by_group: its session, 0 none, -1 unknown
  uint64_t queue_length = 0;
  uint64_t session_count = 0;
  uint64_t member_count = 0;

  bool allocate(uint64_t n) {
    uint64_t slots = n > 0 ? n : 1;
    root = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    offsets = static_cast<uint64_t *>(calloc(n + 1, sizeof(uint64_t)));
    bucket = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    queue = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    sessions = static_cast<session_root *>(malloc(slots * sizeof(session_root)));
    members = static_cast<session_root *>(malloc(slots * sizeof(session_root)));
    return root && offsets && bucket && queue && sessions && members;
  }
  ~pass_arrays() {
    free(root);
    free(offsets);
    free(bucket);
    free(queue);
    free(sessions);
    free(members);
    free(by_group);
    free(group_sid);
  }
};

// Everything one pass reads and writes.
struct pass {
  tree_context *context;
  sweep_snapshot *snapshot;
  pass_arrays *arrays;
  bool leader_alive;
  sweep_outcome *outcome;
  int32_t self_pid;
  // Where the tag pass's last lookups in `known` and `untagged` ended: the
  // roots it asks about come mostly in ascending identity order.
  uint64_t known_cursor = 0;
  uint64_t untagged_cursor = 0;
};

int32_t session_of(int32_t pid) {
  pid_t sid = getsid(pid);
  return sid > 0 ? sid : 0;
}

// A row that is its own root: under launchd, or a child of the live leader.
bool is_root(const pass &p, const process_row &row) {
  return row.ppid == 1 || (p.leader_alive && row.ppid == p.context->leader_pid);
}

// Walks from row `start` to its root and stores the result on every row visited.
void walk_to_root(pass &p, int64_t start) {
  const process_row *rows = p.snapshot->rows;
  const uint64_t n = p.snapshot->count;
  int64_t *root = p.arrays->root;
  int64_t *path = p.snapshot->path;
  uint64_t visited = 0;
  int64_t current = start;
  int64_t result = no_root;
  for (;;) {
    if (visited == n) break;  // a cycle of parent links
    path[visited++] = current;
    const process_row &row = rows[current];
    if (row.changed || row.pid == p.self_pid || row.pid < 2) break;
    if (is_root(p, row)) {
      result = current;
      break;
    }
    // A parent's pid is most often close below its child's.
    int64_t parent = find_row_near(rows, n, static_cast<uint64_t>(current), row.ppid);
    if (parent < 0) break;
    if (root[parent] != root_unresolved) {
      result = root[parent];
      break;
    }
    current = parent;
  }
  for (uint64_t i = 0; i < visited; ++i) {
    if (root[path[i]] != root_unresolved) continue;
    root[path[i]] = result;
    if (result >= 0) p.arrays->offsets[result + 1] += 1;
  }
}

// Counts become start offsets; rows are placed into their roots' buckets.
void fill_buckets(pass &p) {
  const uint64_t n = p.snapshot->count;
  uint64_t *offsets = p.arrays->offsets;
  for (uint64_t k = 1; k <= n; ++k) offsets[k] += offsets[k - 1];
  // Placing advances offsets[k] to the end of k's bucket, which is the start
  // of bucket k + 1; shifting them back restores the starts.
  for (uint64_t i = 0; i < n; ++i) {
    int64_t r = p.arrays->root[i];
    if (r >= 0) p.arrays->bucket[offsets[r]++] = static_cast<int64_t>(i);
  }
  for (uint64_t k = n; k > 0; --k) offsets[k] = offsets[k - 1];
  offsets[0] = 0;
}

void enqueue(pass &p, int64_t row) {
  p.snapshot->classes[row] = class_member;
  p.arrays->queue[p.arrays->queue_length++] = row;
}

// The process of the row has ended since the snapshot: its pid is free, names
// a later process, or is a zombie or exiting (an exiting process can start
// nothing more). false also when the query fails.
bool row_process_ended(const process_row &row) {
  kinfo_proc fresh;
  int found = query_kinfo(row.pid, &fresh);
  if (found == 0) return true;
  return found == 1 && (kinfo_start_us(&fresh) != row.start_us || kinfo_zombie(&fresh) ||
                        (fresh.kp_proc.p_flag & P_WEXIT) != 0);
}

// A root under launchd that could belong to the tree: our user's, and no
// older than the leader.
bool candidate_root(const pass &p, const process_row &row, uid_t uid) {
  return row.uid == uid && row.start_us >= p.context->leader_start_us;
}

// The session of a process of group `pgid`, read from another member of that
// group: alive in the snapshot, and still alive, itself and in that group once
// its session is read (a process that left the group may have a new session).
// 0 when it does not qualify.
int32_t session_of_group_member(const process_row &member, int32_t pgid) {
  if (member.zombie || member.changed || member.pgid != pgid) return 0;
  int32_t sid = session_of(member.pid);
  if (sid == 0) return 0;
  kinfo_proc fresh;
  if (query_kinfo(member.pid, &fresh) != 1 || kinfo_start_us(&fresh) != member.start_us ||
      kinfo_zombie(&fresh) || fresh.kp_eproc.e_pgid != pgid) {
    return 0;
  }
  return sid;
}

// The row indexes of the snapshot ordered by process group, made once per
// pass when first needed. false when memory ran out.
bool order_by_group(const pass &p) {
  if (p.arrays->by_group != nullptr) return true;
  uint64_t n = p.snapshot->count;
  auto *order = static_cast<int64_t *>(malloc((n > 0 ? n : 1) * sizeof(int64_t)));
  auto *sids = static_cast<int32_t *>(malloc((n > 0 ? n : 1) * sizeof(int32_t)));
  if (order == nullptr || sids == nullptr) {
    free(order);
    free(sids);
    return false;
  }
  for (uint64_t i = 0; i < n; ++i) {
    order[i] = static_cast<int64_t>(i);
    sids[i] = -1;
  }
  const process_row *rows = p.snapshot->rows;
  std::sort(order, order + n, [rows](int64_t a, int64_t b) { return rows[a].pgid < rows[b].pgid; });
  p.arrays->by_group = order;
  p.arrays->group_sid = sids;
  return true;
}

// The session of a root whose own session can no longer be read (it has ended
// or is being reaped), through another member of the process group it was in:
// a group never spans sessions. 0 when no member qualifies, or when memory for
// the lookup ran out.
int32_t session_through_group(const pass &p, const process_row &row) {
  if (!order_by_group(p)) return 0;
  const process_row *rows = p.snapshot->rows;
  const int64_t *order = p.arrays->by_group;
  uint64_t low = 0, high = p.snapshot->count;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (rows[order[middle]].pgid < row.pgid) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Asked once per group and pass: a group of many zombies has one answer.
  int32_t &known_sid = p.arrays->group_sid[low];
  if (known_sid >= 0) return known_sid;
  known_sid = 0;
  for (uint64_t k = low; k < p.snapshot->count && rows[order[k]].pgid == row.pgid; ++k) {
    if (rows[order[k]].pid == row.pid) continue;
    int32_t sid = session_of_group_member(rows[order[k]], row.pgid);
    if (sid != 0) {
      known_sid = sid;
      break;
    }
  }
  return known_sid;
}

bool session_root_before(const session_root &a, const session_root &b) {
  return a.sid != b.sid ? a.sid < b.sid : a.row < b.row;
}

// Puts every session root in sid order, and in row order within a session (the
// order a stable sort by sid gives): the other roots are sorted, then merged
// from the end into the leaders, which are in that order already.
void order_session_roots(pass &p) {
  pass_arrays &a = *p.arrays;
  std::sort(a.members, a.members + a.member_count, session_root_before);
  uint64_t leaders = a.session_count, others = a.member_count;
  uint64_t out = leaders + others;
  while (others > 0) {
    if (leaders > 0 && session_root_before(a.members[others - 1], a.sessions[leaders - 1])) {
      a.sessions[--out] = a.sessions[--leaders];
    } else {
      a.sessions[--out] = a.members[--others];
    }
  }
  a.session_count += a.member_count;
  a.member_count = 0;
}

// A candidate that an earlier sweep found alive outside the tree's sessions
// and without the tag: it cannot have joined a session of the tree since (a
// process changes its session only by making a new one of its own), so its
// end, on a machine where unrelated processes of our user end all the time,
// hides nothing of the tree.
bool known_untagged(const pass &p, const process_row &row) {
  return identity_contains(&p.context->untagged, row.pid, row.start_us);
}

// Classifies the roots: children of the live leader are members at once;
// candidates under launchd become session roots. Zombies among them are never
// members, but a zombie in the tree's sessions proves nothing gone: a member
// that forked and exited while the table was read can be in it only as its
// zombie, with the child that carries on missing from the snapshot. So a
// zombie candidate is a session root too, and taking its session in makes the
// sweep incomplete (its identity check fails); so does a candidate that has
// ended before its session could be read.
void collect_roots(pass &p) {
  const process_row *rows = p.snapshot->rows;
  const uid_t uid = geteuid();
  for (uint64_t k = 0; k < p.snapshot->count; ++k) {
    if (p.arrays->root[k] != static_cast<int64_t>(k)) continue;
    const process_row &row = rows[k];
    if (p.leader_alive && row.ppid == p.context->leader_pid) {
      enqueue(p, static_cast<int64_t>(k));
    } else if (candidate_root(p, row, uid)) {
      int32_t sid = session_of(row.pid);
      if (sid == 0) sid = session_through_group(p, row);
      if (sid == 0 && (row.zombie || row_process_ended(row))) {
        if (!zombie_seen_before(p.context, row) && !known_untagged(p, row)) p.outcome->incomplete = true;
        continue;
      }
      session_root entry{sid, static_cast<int64_t>(k), 0};
      // A session leader's sid is its own pid: in row order, the leaders
      // already come in sid order. The others are sorted and merged in.
      if (sid == row.pid) {
        p.arrays->sessions[p.arrays->session_count++] = entry;
      } else {
        p.arrays->members[p.arrays->member_count++] = entry;
      }
    }
  }
  order_session_roots(p);
}

// The first session root with this sid, or nullptr.
session_root *first_session_root(pass &p, int32_t sid) {
  uint64_t low = 0, high = p.arrays->session_count;
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (p.arrays->sessions[middle].sid < sid) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < p.arrays->session_count && p.arrays->sessions[low].sid == sid) {
    return &p.arrays->sessions[low];
  }
  return nullptr;
}

// Takes in the run of session roots that starts at `first`: each undecided root
// whose identity holds becomes a queued member.
void take_session(pass &p, session_root *first) {
  session_root *end = p.arrays->sessions + p.arrays->session_count;
  for (session_root *entry = first; entry < end && entry->sid == first->sid; ++entry) {
    entry->claimed = 1;
    if (p.snapshot->classes[entry->row] != class_undecided) continue;
    if (zombie_seen_before(p.context, p.snapshot->rows[entry->row])) continue;
    if (same_identity(&p.snapshot->rows[entry->row])) {
      enqueue(p, entry->row);
    } else {
      p.snapshot->classes[entry->row] = class_rejected;
      p.outcome->incomplete = true;
    }
  }
}

void take_leader_session(pass &p) {
  session_root *first = first_session_root(p, p.context->leader_pid);
  if (first != nullptr && !first->claimed) take_session(p, first);
}

// Every bucket of a queued root joins the tree, and sessions that its live
// members lead or share are taken in, until the queue stops growing.
void expand_members(pass &p) {
  const process_row *rows = p.snapshot->rows;
  for (uint64_t q = 0; q < p.arrays->queue_length; ++q) {
    int64_t root = p.arrays->queue[q];
    for (uint64_t b = p.arrays->offsets[root]; b < p.arrays->offsets[root + 1]; ++b) {
      int64_t m = p.arrays->bucket[b];
      p.snapshot->classes[m] = class_member;
      if (rows[m].zombie) continue;
      int32_t sid = session_of(rows[m].pid);
      if (sid <= 0) continue;
      session_root *first = first_session_root(p, sid);
      if (first == nullptr || first->claimed) continue;
      if (!same_identity(&rows[m])) continue;
      take_session(p, first);
    }
  }
}

// Whether a session root still undecided carries the tree tag; the environment
// is read once per identity (`untagged` remembers the processes without it).
// A scan that failed because the process has ended since the snapshot drops
// the row from the pass: on a busy machine unrelated processes of our user end
// all the time, and their ends say nothing about the tree, whose sessions were
// read before. A failed scan of a process that still lives is tried a few
// times more; failing still, it leaves the sweep incomplete.
bool tag_ties_to_tree(pass &p, const process_row &row) {
  tree_context *context = p.context;
  if (identity_contains_from(&context->known, &p.known_cursor, row.pid, row.start_us)) return true;
  if (identity_contains_from(&context->untagged, &p.untagged_cursor, row.pid, row.start_us)) {
    return false;
  }
  tag_scan scan = carries_tree_tag(row.pid, context->tree_tag);
  // A process caught while it executes a new program has its arguments
  // unreadable for a moment: a few more scans, yielding the processor between
  // them, so that its exec can finish on a busy machine.
  for (int retry = 0; scan == tag_scan::failed && retry < scan_retries; ++retry) {
    if (row_process_ended(row)) return false;
    if (retry > 0) sched_yield();
    scan = carries_tree_tag(row.pid, context->tree_tag);
  }
  switch (scan) {
    case tag_scan::found:
      return true;
    case tag_scan::failed:
      if (!row_process_ended(row)) p.outcome->incomplete = true;
      return false;
    case tag_scan::absent:
      if (identity_make_room(&context->untagged)) {
        identity_append(&context->untagged, row.pid, row.start_us, 0);
      }
      return false;
  }
  return false;
}

void tag_pass(pass &p) {
  for (uint64_t s = 0; s < p.arrays->session_count; ++s) {
    int64_t root = p.arrays->sessions[s].row;
    const process_row &row = p.snapshot->rows[root];
    // A zombie outside the tree's sessions: its environment is gone with it.
    if (p.snapshot->classes[root] != class_undecided || row.zombie) continue;
    if (!tag_ties_to_tree(p, row)) continue;
    if (!same_identity(&row)) {
      p.outcome->incomplete = true;
      continue;
    }
    for (uint64_t b = p.arrays->offsets[root]; b < p.arrays->offsets[root + 1]; ++b) {
      p.snapshot->classes[p.arrays->bucket[b]] = class_tagged;
    }
  }
}

void finish_pass(pass &p) {
  for (uint64_t i = 0; i < p.snapshot->count; ++i) {
    if (p.snapshot->classes[i] == class_rejected) p.snapshot->classes[i] = class_undecided;
  }
  identity_set *untagged = &p.context->untagged;
  if (untagged->count > untagged->sorted_count) identity_sort_unique(untagged);
}

bool is_member_class(uint8_t c) { return c == class_member || c == class_tagged; }

// The row no longer shows what the snapshot said of it.
bool row_changed(const process_row &row) {
  process_row fresh;
  if (read_row(row.pid, &fresh) != 1) return true;
  return fresh.start_us != row.start_us || fresh.zombie || fresh.ppid != row.ppid;
}

// Replaces the zombies remembered from the last snapshot with this one's; a
// zombie without room is forgotten, which only costs a later sweep.
void remember_zombies(tree_context *context, const sweep_snapshot *snapshot) {
  const uid_t uid = geteuid();
  identity_set *zombies = &context->earlier_zombies;
  zombies->count = 0;
  zombies->sorted_count = 0;
  for (uint64_t i = 0; i < snapshot->count; ++i) {
    const process_row &row = snapshot->rows[i];
    if (!row.zombie || row.uid != uid || row.start_us < context->leader_start_us) continue;
    if (!identity_make_room(zombies)) break;
    identity_append(zombies, row.pid, row.start_us, 0);
  }
  identity_sort_unique(zombies);
}

}  // namespace

int classify_rows(tree_context *context, sweep_snapshot *snapshot, bool leader_alive,
                  sweep_outcome *outcome) {
  const uint64_t n = snapshot->count;
  pass_arrays arrays;
  if (!arrays.allocate(n)) return -1;
  if (n == 0) return 0;
  pass p{context, snapshot, &arrays, leader_alive, outcome, static_cast<int32_t>(getpid())};
  memset(snapshot->classes, class_undecided, n);
  for (uint64_t i = 0; i < n; ++i) arrays.root[i] = root_unresolved;
  for (uint64_t i = 0; i < n; ++i) {
    if (arrays.root[i] == root_unresolved) walk_to_root(p, static_cast<int64_t>(i));
  }
  fill_buckets(p);
  collect_roots(p);
  take_leader_session(p);
  expand_members(p);
  tag_pass(p);
  finish_pass(p);
  return 0;
}

bool verify_members(sweep_snapshot *snapshot, bool *leader_alive) {
  bool rescan = false;
  if (*leader_alive && !same_identity(&snapshot->rows[snapshot->leader])) {
    *leader_alive = false;
    rescan = true;
  }
  for (uint64_t i = 0; i < snapshot->count; ++i) {
    process_row &row = snapshot->rows[i];
    if (!is_member_class(snapshot->classes[i]) || row.changed) continue;
    if (row_changed(row)) {
      row.changed = 1;
      rescan = true;
    }
  }
  return rescan;
}

int classify_tree(tree_context *context, sweep_snapshot *snapshot, sweep_outcome *outcome) {
  *outcome = sweep_outcome{false, false};
  if (sweep_take_snapshot(snapshot) != 0) return -1;
  snapshot->leader = find_row(snapshot->rows, snapshot->count, context->leader_pid);
  bool leader_alive = false;
  if (snapshot->leader >= 0) {
    const process_row &leader = snapshot->rows[snapshot->leader];
    leader_alive = !leader.zombie && leader.start_us == context->leader_start_us;
  }
  for (;;) {
    if (classify_rows(context, snapshot, leader_alive, outcome) != 0) {
      sweep_snapshot_release(snapshot);
      return -1;
    }
    if (snapshot->count == 0 || !verify_members(snapshot, &leader_alive)) break;
    outcome->rescanned = true;
  }
  remember_zombies(context, snapshot);
  return 0;
}
