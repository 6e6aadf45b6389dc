// Classification of the snapshot's rows into members of the provider tree, as
// one closure over the table (provider-exec/README.md, "Who is a member"):
// starting from the children of the live leader and the leader's session, it
// takes in, until nothing changes,
//   - every child of a member;
//   - every candidate under launchd in the session of a live member;
//   - every candidate whose arguments or environment hold the exact tree tag
//     (or that an earlier sweep saw as a member).
// A candidate runs as our user, started no earlier than the leader and is not
// a zombie. A row is under launchd when its parent is pid 1, or when its
// parent is not in the table or is a zombie there: the parent ended while the
// table was read, and the kernel has handed the row to launchd since.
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

constexpr int64_t no_parent = -1;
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
  int64_t *parent = nullptr;        // per row: its parent's row, or no_parent
  uint64_t *child_start = nullptr;  // n + 1 offsets into `children`
  int64_t *children = nullptr;      // row indexes grouped by parent, in row order
  session_root *sessions = nullptr;  // rows under launchd that the session rule may take in
  int32_t *tree_sessions = nullptr;  // sessions of the tree found so far, sorted
  int64_t *unsessioned = nullptr;    // ended rows under launchd whose session is unknown
  int64_t *unread = nullptr;         // live candidates whose tag could not be read
  int64_t *by_group = nullptr;   // row indexes by process group, made on first need
  int32_t *group_sid = nullptr;  // per group run in by_group: its session, 0 none, -1 unknown
  uint64_t queue_length = 0;
  uint64_t queue_done = 0;
  uint64_t session_count = 0;
  uint64_t tree_session_count = 0;
  uint64_t unsessioned_count = 0;
  uint64_t unread_count = 0;

  bool allocate(uint64_t n) {
    uint64_t slots = n > 0 ? n : 1;
    parent = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    child_start = static_cast<uint64_t *>(calloc(n + 1, sizeof(uint64_t)));
    children = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    sessions = static_cast<session_root *>(malloc(slots * sizeof(session_root)));
    tree_sessions = static_cast<int32_t *>(malloc((slots + 1) * sizeof(int32_t)));
    unsessioned = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    unread = static_cast<int64_t *>(malloc(slots * sizeof(int64_t)));
    return parent && child_start && children && sessions && tree_sessions && unsessioned &&
           unread;
  }
  ~pass_arrays() {
    free(parent);
    free(child_start);
    free(children);
    free(sessions);
    free(tree_sessions);
    free(unsessioned);
    free(unread);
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
  uid_t uid;
  // Where the last lookups in `known` and `untagged` ended: rows are asked
  // about in ascending identity order.
  uint64_t known_cursor = 0;
  uint64_t untagged_cursor = 0;
};

int32_t session_of(int32_t pid) {
  pid_t sid = getsid(pid);
  return sid > 0 ? sid : 0;
}

bool is_member_class(uint8_t c) { return c == class_member || c == class_tagged; }

// The leader's own row: its pid and its start time.
bool is_leader_row(const pass &p, int64_t i) {
  return i == p.snapshot->leader && p.snapshot->rows[i].start_us == p.context->leader_start_us;
}

// Rows that the closure never takes in and never descends through: rows the
// verification found changed, the watcher itself, the kernel and launchd, and
// the leader's row once the leader has ended.
bool outside_table(const pass &p, int64_t i) {
  const process_row &row = p.snapshot->rows[i];
  return row.changed || row.pid == p.self_pid || row.pid < 2 ||
         (is_leader_row(p, i) && !p.leader_alive);
}

// Our user's, no older than the leader, not the leader: a process that
// the session and tag rules may take in.
bool candidate_identity(const pass &p, int64_t i) {
  const process_row &row = p.snapshot->rows[i];
  return !outside_table(p, i) && !is_leader_row(p, i) && row.uid == p.uid &&
         row.start_us >= p.context->leader_start_us;
}

bool under_launchd(const pass &p, int64_t i) { return p.arrays->parent[i] == no_parent; }

// The parent's row, when the table holds it as the live parent: present, not
// a zombie, started no later than the child, and not changed. A pid below 2
// stands for launchd.
int64_t parent_row(const pass &p, int64_t i) {
  const process_row *rows = p.snapshot->rows;
  const process_row &row = rows[i];
  if (row.ppid < 2) return no_parent;
  // A parent's pid is most often close below its child's.
  int64_t parent = find_row_near(rows, p.snapshot->count, static_cast<uint64_t>(i), row.ppid);
  if (parent < 0) return no_parent;
  const process_row &up = rows[parent];
  if (up.zombie || up.changed || up.start_us > row.start_us) return no_parent;
  if (is_leader_row(p, parent) && !p.leader_alive) return no_parent;
  return parent;
}

// Parent links, and the children of every row grouped by parent.
void link_parents(pass &p) {
  const uint64_t n = p.snapshot->count;
  pass_arrays &a = *p.arrays;
  for (uint64_t i = 0; i < n; ++i) {
    int64_t row = static_cast<int64_t>(i);
    a.parent[i] = outside_table(p, row) ? no_parent : parent_row(p, row);
    if (!outside_table(p, row) && a.parent[i] != no_parent) a.child_start[a.parent[i] + 1] += 1;
  }
  for (uint64_t k = 1; k <= n; ++k) a.child_start[k] += a.child_start[k - 1];
  // Placing advances child_start[k] to the end of k's run, the start of k + 1's;
  // shifting them back restores the starts.
  for (uint64_t i = 0; i < n; ++i) {
    if (outside_table(p, static_cast<int64_t>(i)) || a.parent[i] == no_parent) continue;
    a.children[a.child_start[a.parent[i]]++] = static_cast<int64_t>(i);
  }
  for (uint64_t k = n; k > 0; --k) a.child_start[k] = a.child_start[k - 1];
  a.child_start[0] = 0;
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

// The session of a row whose own session can no longer be read (it has ended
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

// The rows under launchd that the session rule may take in, by session. A
// zombie among them is never a member, but a zombie in the tree's sessions
// proves nothing gone: a member that forked and exited while the table was
// read can be in it only as its zombie, with the child that carries on
// missing from the snapshot. So zombies are kept here too, and taking one in
// makes the sweep incomplete (its identity check fails). A row that ended
// before its session could be read is set aside: whether its end hides
// anything is known only once the tree's sessions are (`settle_unsessioned`).
void collect_session_rows(pass &p) {
  const process_row *rows = p.snapshot->rows;
  pass_arrays &a = *p.arrays;
  for (uint64_t k = 0; k < p.snapshot->count; ++k) {
    int64_t i = static_cast<int64_t>(k);
    if (!under_launchd(p, i) || !candidate_identity(p, i)) continue;
    const process_row &row = rows[k];
    int32_t sid = session_of(row.pid);
    if (sid == 0) sid = session_through_group(p, row);
    if (sid == 0 && (row.zombie || row_process_ended(row))) {
      a.unsessioned[a.unsessioned_count++] = i;
      p.snapshot->classes[i] = class_rejected;  // ended: nothing more to read of it
      continue;
    }
    a.sessions[a.session_count++] = session_root{sid, i};
  }
  std::sort(a.sessions, a.sessions + a.session_count, session_root_before);
}

// The first session row with this sid, or nullptr.
session_root *first_session_root(pass &p, int32_t sid) {
  session_root *begin = p.arrays->sessions, *end = begin + p.arrays->session_count;
  session_root *first = std::lower_bound(
      begin, end, sid, [](const session_root &entry, int32_t value) { return entry.sid < value; });
  return first < end && first->sid == sid ? first : nullptr;
}

bool is_tree_session(const pass &p, int32_t sid) {
  const int32_t *begin = p.arrays->tree_sessions, *end = begin + p.arrays->tree_session_count;
  return std::binary_search(begin, end, sid);
}

// Queues a row as a member of class `c` (member or tagged), once.
void take_in(pass &p, int64_t row, uint8_t c) {
  if (is_member_class(p.snapshot->classes[row])) return;
  p.snapshot->classes[row] = c;
  p.snapshot->queue[p.arrays->queue_length++] = row;
}

// Takes in the session rows of `sid`: each undecided one whose identity holds
// becomes a member.
void take_session_rows(pass &p, int32_t sid) {
  session_root *end = p.arrays->sessions + p.arrays->session_count;
  for (session_root *entry = first_session_root(p, sid); entry && entry < end && entry->sid == sid;
       ++entry) {
    if (p.snapshot->classes[entry->row] != class_undecided) continue;
    if (zombie_seen_before(p.context, p.snapshot->rows[entry->row])) continue;
    if (same_identity(&p.snapshot->rows[entry->row])) {
      take_in(p, entry->row, class_member);
    } else {
      p.snapshot->classes[entry->row] = class_rejected;
      p.outcome->incomplete = true;
    }
  }
}

// A session of the tree, found once: its rows under launchd are taken in.
void add_tree_session(pass &p, int32_t sid) {
  pass_arrays &a = *p.arrays;
  int32_t *begin = a.tree_sessions, *end = begin + a.tree_session_count;
  int32_t *at = std::lower_bound(begin, end, sid);
  if (at < end && *at == sid) return;
  std::copy_backward(at, end, end + 1);
  *at = sid;
  a.tree_session_count += 1;
  take_session_rows(p, sid);
}

// The session of a live member joins the tree's sessions. A member whose
// identity fails once its session is read is no evidence: the session read
// may be that of a later process with its pid.
void take_member_session(pass &p, int64_t m) {
  const process_row &row = p.snapshot->rows[m];
  if (row.zombie) return;
  int32_t sid = session_of(row.pid);
  if (sid <= 0 || is_tree_session(p, sid)) return;
  if (!same_identity(&row)) return;
  add_tree_session(p, sid);
}

// Works through the queue until it stops growing: the children of every member
// are members of its class, and every live member's session is the tree's.
void close_over_queue(pass &p) {
  pass_arrays &a = *p.arrays;
  while (a.queue_done < a.queue_length) {
    int64_t m = p.snapshot->queue[a.queue_done++];
    uint8_t c = p.snapshot->classes[m];
    for (uint64_t k = a.child_start[m]; k < a.child_start[m + 1]; ++k) take_in(p, a.children[k], c);
    take_member_session(p, m);
  }
}

// A mark of what an exec changes and the sweep can see without reading the
// argument area: the command name and the area's size as the size question
// answers it (argc's word and the area, rounded up to a whole word).
int32_t exec_mark_of(const process_row &row, uint64_t size) {
  return static_cast<int32_t>(row.name_mark ^ static_cast<uint32_t>(size * 2654435761u));
}

// The exec mark, with the size asked. false when the size cannot be asked;
// the cache is then not trusted.
bool exec_mark(const process_row &row, int32_t *mark) {
  uint64_t size = 0;
  if (!procargs_area_size(row.pid, &size)) return false;
  *mark = exec_mark_of(row, size);
  return true;
}

// Remembers a process found without the tag, with its exec mark and session;
// without a mark it would be read again anyway. The mark is that of the area
// just read (`area_size`, its length), which spares the size question: on a
// machine where many processes of our user come and go, asking it once more
// for each process read slows the sweep, and a member forking every
// millisecond is then more often gone before the sweep signals it. An exec
// between the read and the remembering shows as a moved mark later.
void remember_untagged(pass &p, const process_row &row, identity *entry, uint64_t area_size) {
  identity_set *untagged = &p.context->untagged;
  int32_t mark =
      exec_mark_of(row, (area_size + sizeof(int32_t) - 1) / sizeof(int32_t) * sizeof(int32_t));
  if (entry == nullptr) {
    if (!identity_make_room(untagged)) return;
    identity_append(untagged, row.pid, row.start_us, mark);
    entry = &untagged->entries[untagged->count - 1];
  }
  entry->value = mark;
  entry->session = session_of(row.pid);
}

// The entry of `untagged` for the row when its exec mark still holds: the
// process has run no exec since it was read without the tag. *entry is set
// to the entry found, whether it holds or not.
bool untagged_still(pass &p, const process_row &row, identity **entry) {
  identity_set *untagged = &p.context->untagged;
  *entry = nullptr;
  if (!identity_contains_from(untagged, &p.untagged_cursor, row.pid, row.start_us)) return false;
  *entry = &untagged->entries[p.untagged_cursor];  // where the lookup found it
  int32_t mark = 0;
  return exec_mark(row, &mark) && (*entry)->value == mark;
}

// Reads the tag of a live process, a few more times when the read fails while
// it lives: a process caught while it executes a new program has its
// arguments unreadable for a moment.
tag_scan scan_live(pass &p, const process_row &row, bool *ended, uint64_t *area_size) {
  tag_scan scan = carries_tree_tag(row.pid, p.context->tree_tag, area_size);
  for (int retry = 0; scan == tag_scan::failed && retry < scan_retries; ++retry) {
    if (row_process_ended(row)) {
      *ended = true;
      return scan;
    }
    if (retry > 0) sched_yield();
    scan = carries_tree_tag(row.pid, p.context->tree_tag, area_size);
  }
  if (scan == tag_scan::failed) *ended = row_process_ended(row);
  return scan;
}

// Whether a candidate carries the tree tag: for one under launchd, an earlier
// sweep's membership (`known`) stands for it; `untagged` spares reading the area again while the
// process's exec mark is the one it had when it was read without the tag.
// A scan that failed because the process has ended says nothing (see README);
// one that failed while it lives is set aside in `unread`.
bool tag_ties_to_tree(pass &p, int64_t i) {
  const process_row &row = p.snapshot->rows[i];
  tree_context *context = p.context;
  if (under_launchd(p, i) &&
      identity_contains_from(&context->known, &p.known_cursor, row.pid, row.start_us)) {
    return true;
  }
  identity *entry = nullptr;
  if (untagged_still(p, row, &entry)) return false;
  bool ended = false;
  uint64_t area_size = 0;
  switch (scan_live(p, row, &ended, &area_size)) {
    case tag_scan::found:
      return true;
    case tag_scan::failed:
      if (!ended) p.arrays->unread[p.arrays->unread_count++] = i;
      return false;
    case tag_scan::absent:
      remember_untagged(p, row, entry, area_size);
      return false;
  }
  return false;
}

// The tag rule: every undecided candidate is read once, in row order; a tagged
// one is taken in with everything the closure reaches from it before the next
// is read, so that its descendants are not read at all.
void take_tagged(pass &p) {
  for (uint64_t k = 0; k < p.snapshot->count; ++k) {
    int64_t i = static_cast<int64_t>(k);
    const process_row &row = p.snapshot->rows[k];
    if (p.snapshot->classes[k] != class_undecided || row.zombie || !candidate_identity(p, i))
      continue;
    if (!tag_ties_to_tree(p, i)) continue;
    if (!same_identity(&row)) {
      p.outcome->incomplete = true;
      continue;
    }
    take_in(p, i, class_tagged);
    close_over_queue(p);
  }
}

// A candidate that an earlier sweep read without the tag, in a session that
// is not the tree's now, and whose own pid is no tree session either (the one
// other session it could have entered since, by setsid): it was no member
// when it ended, so its end hides nothing of the tree. An exec that brought
// the tag in after that read is not seen here (README).
bool ended_outside_tree(const pass &p, const process_row &row) {
  identity *entry = identity_find(&p.context->untagged, row.pid, row.start_us);
  return entry != nullptr && entry->session > 0 && !is_tree_session(p, entry->session) &&
         !is_tree_session(p, row.pid);
}

// Evidence the closure could not settle: a row under launchd that ended
// before its session was read may have been a member whose successor the
// table missed; a live candidate whose tag could not be read may be one.
void settle_evidence(pass &p) {
  const pass_arrays &a = *p.arrays;
  for (uint64_t k = 0; k < a.unsessioned_count; ++k) {
    const process_row &row = p.snapshot->rows[a.unsessioned[k]];
    if (!zombie_seen_before(p.context, row) && !ended_outside_tree(p, row))
      p.outcome->incomplete = true;
  }
  for (uint64_t k = 0; k < a.unread_count; ++k) {
    if (!is_member_class(p.snapshot->classes[a.unread[k]])) p.outcome->incomplete = true;
  }
}

void finish_pass(pass &p) {
  for (uint64_t i = 0; i < p.snapshot->count; ++i) {
    if (p.snapshot->classes[i] == class_rejected) p.snapshot->classes[i] = class_undecided;
  }
  identity_set *untagged = &p.context->untagged;
  if (untagged->count > untagged->sorted_count) identity_sort_unique(untagged);
}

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

// The children of the live leader (the watcher aside) and the leader's
// session start the closure.
void seed_closure(pass &p) {
  int64_t leader = p.snapshot->leader;
  if (p.leader_alive && leader >= 0) {
    const pass_arrays &a = *p.arrays;
    for (uint64_t k = a.child_start[leader]; k < a.child_start[leader + 1]; ++k)
      take_in(p, a.children[k], class_member);
  }
  add_tree_session(p, p.context->leader_pid);
}

}  // namespace

int classify_rows(tree_context *context, sweep_snapshot *snapshot, bool leader_alive,
                  sweep_outcome *outcome, const member_strike *strike) {
  const uint64_t n = snapshot->count;
  pass_arrays arrays;
  if (!arrays.allocate(n)) return -1;
  if (n == 0) return 0;
  pass p{context, snapshot, &arrays, leader_alive, outcome, static_cast<int32_t>(getpid()),
         geteuid()};
  memset(snapshot->classes, class_undecided, n);
  link_parents(p);
  collect_session_rows(p);
  seed_closure(p);
  close_over_queue(p);
  if (strike != nullptr) strike->strike(context, snapshot, strike->signal);
  take_tagged(p);
  settle_evidence(p);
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

int classify_tree(tree_context *context, sweep_snapshot *snapshot, sweep_outcome *outcome,
                  const member_strike *strike) {
  *outcome = sweep_outcome{false, false};
  if (sweep_take_snapshot(snapshot) != 0) return -1;
  snapshot->leader = find_row(snapshot->rows, snapshot->count, context->leader_pid);
  bool leader_alive = false;
  if (snapshot->leader >= 0) {
    const process_row &leader = snapshot->rows[snapshot->leader];
    leader_alive = !leader.zombie && leader.start_us == context->leader_start_us;
  }
  for (;;) {
    if (classify_rows(context, snapshot, leader_alive, outcome, strike) != 0) {
      sweep_snapshot_release(snapshot);
      return -1;
    }
    if (snapshot->count == 0 || !verify_members(snapshot, &leader_alive)) break;
    outcome->rescanned = true;
    strike = nullptr;
  }
  remember_zombies(context, snapshot);
  return 0;
}
