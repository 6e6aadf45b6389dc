// The records of the supervisor: one process as the sweep sees it, process
// identities and sets of them, and the supervision record that the supervisor
// creates, the leader completes and the watcher carries through its life.
#pragma once

#include <cstdint>

// One process as the sweep sees it.
struct process_row {
  int32_t pid;
  int32_t ppid;      // effective parent: the parent before tracing for a traced process
  int32_t pgid;
  uint32_t uid;      // effective user id
  int64_t start_us;  // start time in microseconds of the wall clock
  int32_t zombie;    // 1 when the process is a zombie
  int32_t changed;   // set by the sweep's verification when the process changed
  int32_t struck;    // what the sweep's early delivery got (early_signalled, early_gone)
  uint32_t name_mark;  // a hash of the command name (p_comm), which an exec changes
};

// A process incarnation: a pid and its start time. A pid alone can name a later
// process that reused it; the pair cannot. `value` belongs to the set holding it.
struct identity {
  int32_t pid;
  int64_t start_us;
  int32_t value;
  int32_t session = 0;  // `untagged` only: the session the process was in when it was read
};

// A growable array of identities whose first `sorted_count` entries are in
// identity order (pid, then start time); lookups search only that prefix.
struct identity_set {
  identity *entries;      // owned, grown with realloc
  uint64_t count;         // entries in use
  uint64_t sorted_count;  // length of the ordered prefix
  uint64_t capacity;      // entries allocated
};

// Length of "TESK_PROVIDER_TREE=" followed by 32 hexadecimal digits and a NUL.
inline constexpr int tree_tag_size = 64;
inline constexpr int control_line_size = 32;

// The supervision record. Zero-filled by main in the supervisor; the leader fills
// in its own identity and the tree tag before it forks the watcher, so the watcher
// starts with a complete copy. Times ending in _ns are CLOCK_MONOTONIC nanoseconds.
struct tree_context {
  int32_t leader_pid;  // also the session id and process group id of the tree
  int64_t leader_start_us;
  char tree_tag[tree_tag_size];
  int64_t next_sweep_ns;
  int32_t group_gone;
  identity_set termed;    // identities that received SIGTERM
  identity_set untagged;  // candidates whose environment lacks the tree tag
  identity_set known;     // identities seen as tree members
  identity_set earlier_zombies;  // zombies of our user in the last snapshot
  int32_t generation;     // sweeps that reached their delivery step
  int64_t next_full_sweep_ns;
  int64_t sweep_interval_ms;
  int32_t terming;
  uint32_t stdin_end_delay_ms;
  uint32_t term_grace_ms;
  int32_t session_mode;    // 1: "session", 0: "one-shot"
  int32_t stdin_end_mode;  // 1: "stdin-end", 0: "stdin-end-and-sigterm"
  int32_t state;           // watcher state 0..3
  int64_t deadline_ns;
  char line[control_line_size];
  uint64_t line_len;
  int32_t line_overflow;
  int32_t leader_end_fd;  // the watcher's queue for the leader's end; -1 once seen
  int32_t probe_wait_ms;  // after the leader's end: the next short wait, 0 before
};
