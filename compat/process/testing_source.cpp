// The answers of the testing library: the controls of compat/sysctl_testing.h in
// front of the live system. A test either serves a table of its own or overlays
// single processes of the live table; chosen calls fail or answer differently.
#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "compat/fault.h"
#include "compat/sysctl_testing.h"
#include "proc_text.h"
#include "procargs_area.h"
#include "table_source.h"

namespace compat::testing {
namespace {


struct pending_reuse {
  int queries_left;
  test_process replacement;
};

struct pending_hook {
  uint64_t call_number;
  void (*action)(void *);
  void *data;
};

// What the answers for one table entry need, in a few dozen contiguous bytes:
// its KERN_PROC_PID record is filled from this, and getsid reads its session
// here, without touching the entry's strings.
struct placed_summary {
  pid_t pid;
  pid_t ppid;
  pid_t pgid;
  pid_t sid;
  uid_t uid;
  pid_t tracer;
  int64_t start_us;
  bool zombie;
  bool exiting;
  char comm[MAXCOMLEN];
};

placed_summary summary_of(const test_process &process) {
  placed_summary summary;
  memset(&summary, 0, sizeof summary);
  summary.pid = process.pid;
  summary.ppid = process.ppid;
  summary.pgid = process.pgid;
  summary.sid = process.sid;
  summary.uid = process.uid;
  summary.tracer = process.tracer;
  summary.start_us = process.start_us;
  summary.zombie = process.zombie;
  summary.exiting = process.exiting;
  std::string_view name(process.exec_path);
  name.remove_prefix(name.rfind('/') + 1);
  memcpy(summary.comm, name.data(), name.size() < MAXCOMLEN ? name.size() : MAXCOMLEN);
  return summary;
}

void fill_record(const placed_summary &summary, kinfo_proc *record) {
  memset(record, 0, sizeof *record);
  record->kp_proc.p_pid = summary.pid;
  record->kp_proc.p_starttime.tv_sec = summary.start_us / 1000000;
  record->kp_proc.p_starttime.tv_usec = summary.start_us % 1000000;
  record->kp_proc.p_stat = summary.zombie ? SZOMB : SRUN;
  if (summary.tracer != 0) {
    record->kp_proc.p_flag = P_TRACED;
    record->kp_proc.p_oppid = summary.ppid;
    record->kp_eproc.e_ppid = summary.tracer;
  } else {
    record->kp_eproc.e_ppid = summary.ppid;
  }
  if (summary.exiting && !summary.zombie) record->kp_proc.p_flag |= P_WEXIT;
  record->kp_eproc.e_pgid = summary.pgid;
  record->kp_eproc.e_ucred.cr_uid = summary.uid;
  record->kp_eproc.e_pcred.p_ruid = summary.uid;
  memcpy(record->kp_proc.p_comm, summary.comm, MAXCOMLEN);
}

struct controls {
  bool table_in_use = false;
  std::vector<test_process> table;             // KERN_PROC_ALL order
  std::vector<kinfo_proc> records;             // record_of each table entry, same order
  std::vector<placed_summary> summaries;       // summary_of each table entry, same order
  std::unordered_map<pid_t, size_t> position;  // pid -> index in table
  std::map<pid_t, std::optional<test_process>> overlay;  // without a table
  std::map<pid_t, pid_t> other_pid_answers;
  std::vector<pending_reuse> reuses;
  int argmax = 0;  // 0: the live answer
  std::set<pid_t> restricted;                  // KERN_PROCARGS2 without environment
  std::vector<pending_hook> hooks;
  call_counts counts{};
  uint64_t calls = 0;
};

controls &state() {
  static controls instance;
  return instance;
}

// Points the index at every table entry (the last one of a pid wins).
void reindex() {
  controls &c = state();
  c.position.clear();
  c.position.reserve(c.table.size());
  for (size_t i = 0; i < c.table.size(); ++i) c.position[c.table[i].pid] = i;
}

// The process a test has placed at this pid: found (set to the entry, which
// stays valid until the table or overlay changes), hidden (set to nullptr), or
// not decided by the test (false: the live system answers). In a table, *index
// is the entry's position (records and summaries hold its record and summary
// there).
bool placed_process(pid_t pid, const test_process **process, size_t *index = nullptr) {
  controls &c = state();
  *process = nullptr;
  if (c.table_in_use) {
    auto at = c.position.find(pid);
    if (at != c.position.end()) {
      *process = &c.table[at->second];
      if (index != nullptr) *index = at->second;
    }
    return true;
  }
  auto at = c.overlay.find(pid);
  if (at == c.overlay.end()) return false;
  if (at->second) *process = &*at->second;
  return true;
}

uint64_t &count_of(query which) {
  call_counts &n = state().counts;
  switch (which) {
    case query::proc_pid:
      return n.proc_pid;
    case query::proc_all_size:
      return n.proc_all_size;
    case query::proc_all_fetch:
      return n.proc_all_fetch;
    case query::argmax:
      return n.argmax;
    case query::procargs2:
      return n.procargs2;
  }
  return n.proc_pid;
}

// The name of each kind of call in compat's fault table (compat/fault.h).
const char *fault_name(query which) {
  switch (which) {
    case query::proc_pid:
      return "sysctl.proc_pid";
    case query::proc_all_size:
      return "sysctl.proc_all_size";
    case query::proc_all_fetch:
      return "sysctl.proc_all_fetch";
    case query::argmax:
      return "sysctl.argmax";
    case query::procargs2:
      return "sysctl.procargs2";
  }
  return "sysctl";
}

// Counts the call, runs the hooks that are due and applies a pending failure.
// Returns -1 with errno when the call is to fail.
int begin_call(query which) {
  controls &c = state();
  ++count_of(which);
  uint64_t number = ++c.calls;
  for (size_t i = 0; i < c.hooks.size();) {
    if (c.hooks[i].call_number == number) {
      pending_hook hook = c.hooks[i];
      c.hooks.erase(c.hooks.begin() + static_cast<std::ptrdiff_t>(i));
      hook.action(hook.data);
    } else {
      ++i;
    }
  }
  int error = compat::fault::should_fail(fault_name(which));
  if (error == 0) return 0;
  errno = error;
  return -1;
}

// After an answered KERN_PROC_PID query: a reuse whose count runs out takes the pid.
void after_pid_query(pid_t pid) {
  controls &c = state();
  for (size_t i = 0; i < c.reuses.size();) {
    if (c.reuses[i].replacement.pid == pid && --c.reuses[i].queries_left <= 0) {
      test_process replacement = c.reuses[i].replacement;
      c.reuses.erase(c.reuses.begin() + static_cast<std::ptrdiff_t>(i));
      put_process(replacement);
    } else {
      ++i;
    }
  }
}

int record_for(pid_t pid, kinfo_proc *record) {
  const test_process *placed = nullptr;
  size_t index = 0;
  if (!placed_process(pid, &placed, &index)) return compat::process::live_record(pid, record);
  if (placed == nullptr) return 0;
  if (state().table_in_use)
    fill_record(state().summaries[index], record);
  else
    *record = record_of(*placed);
  return 1;
}

}  // namespace

void use_table(std::vector<test_process> table) {
  controls &c = state();
  c.table_in_use = true;
  c.table = std::move(table);
  c.records.clear();
  c.records.reserve(c.table.size());
  c.summaries.clear();
  c.summaries.reserve(c.table.size());
  for (const test_process &process : c.table) {
    c.records.push_back(record_of(process));
    c.summaries.push_back(summary_of(process));
  }
  c.overlay.clear();
  reindex();
}

void put_process(const test_process &process) {
  controls &c = state();
  if (!c.table_in_use) {
    c.overlay[process.pid] = process;
    return;
  }
  auto at = c.position.find(process.pid);
  if (at != c.position.end()) {
    c.table[at->second] = process;
    c.records[at->second] = record_of(process);
    c.summaries[at->second] = summary_of(process);
  } else {
    c.position[process.pid] = c.table.size();
    c.table.push_back(process);
    c.records.push_back(record_of(process));
    c.summaries.push_back(summary_of(process));
  }
}

void remove_process(pid_t pid) {
  controls &c = state();
  if (!c.table_in_use) {
    c.overlay[pid] = std::nullopt;
    return;
  }
  auto at = c.position.find(pid);
  if (at == c.position.end()) return;
  size_t index = at->second;
  c.table.erase(c.table.begin() + static_cast<std::ptrdiff_t>(index));
  c.records.erase(c.records.begin() + static_cast<std::ptrdiff_t>(index));
  c.summaries.erase(c.summaries.begin() + static_cast<std::ptrdiff_t>(index));
  reindex();
}

void reset() {
  state() = controls{};
  compat::fault::disarm();
}

kinfo_proc record_of(const test_process &process) {
  kinfo_proc record;
  fill_record(summary_of(process), &record);
  return record;
}

void fail_next(query which, int error, int times) {
  compat::fault::disarm(fault_name(which));
  if (times > 0) compat::fault::arm(fault_name(which), 1, error, static_cast<uint64_t>(times));
}

void answer_next_with_pid(pid_t pid, pid_t other_pid) { state().other_pid_answers[pid] = other_pid; }

void reuse_pid_after(int queries, const test_process &replacement) {
  if (queries <= 0) {
    put_process(replacement);
    return;
  }
  state().reuses.push_back(pending_reuse{queries, replacement});
}

void restrict_environment(pid_t pid) { state().restricted.insert(pid); }

void set_argmax(int value) { state().argmax = value; }

void before_call(uint64_t nth, void (*action)(void *data), void *data) {
  if (nth == 0) nth = 1;
  state().hooks.push_back(pending_hook{state().calls + nth, action, data});
}

call_counts counts() { return state().counts; }

}  // namespace compat::testing

namespace compat::process {

using namespace compat::testing;

int source_record(pid_t pid, kinfo_proc *record) {
  if (begin_call(query::proc_pid) != 0) return -1;
  compat::fault::inside_compat serving;
  int found = record_for(pid, record);
  controls &c = state();
  auto other = c.other_pid_answers.find(pid);
  if (found >= 0 && other != c.other_pid_answers.end()) {
    if (found == 0) memset(record, 0, sizeof *record);
    record->kp_proc.p_pid = other->second;
    c.other_pid_answers.erase(other);
    found = 1;
  }
  if (found >= 0) after_pid_query(pid);
  return found;
}

int source_all(std::vector<kinfo_proc> *records, bool fetch,
               const std::vector<kinfo_proc> **answer) {
  *answer = records;
  if (begin_call(fetch ? query::proc_all_fetch : query::proc_all_size) != 0) return -1;
  compat::fault::inside_compat serving;
  controls &c = state();
  records->clear();
  if (c.table_in_use) {
    // Built when the table was written: the caller copies them out once.
    *answer = &c.records;
    return 0;
  }
  if (live_all(records) != 0) return -1;
  if (c.overlay.empty()) return 0;
  std::vector<kinfo_proc> merged;
  merged.reserve(records->size() + c.overlay.size());
  for (const kinfo_proc &record : *records)
    if (c.overlay.find(record.kp_proc.p_pid) == c.overlay.end()) merged.push_back(record);
  for (const auto &[pid, process] : c.overlay)
    if (process) merged.push_back(record_of(*process));
  *records = std::move(merged);
  return 0;
}

// The size question: as many records as the table or the live system has
// processes (with an overlay, at most that many more).
int source_count(size_t *count) {
  if (begin_call(query::proc_all_size) != 0) return -1;
  compat::fault::inside_compat serving;
  controls &c = state();
  if (c.table_in_use) {
    *count = c.table.size();
    return 0;
  }
  if (live_count(count) != 0) return -1;
  *count += c.overlay.size();
  return 0;
}

namespace {

// The KERN_PROCARGS2 area of a process placed by the test.
int placed_procargs(const test_process *placed, std::string *data) {
  if (!placed || placed->zombie) {
    errno = EINVAL;
    return -1;
  }
  if (placed->procargs_errno != 0) {
    errno = placed->procargs_errno;
    return -1;
  }
  std::string cmdline, environment;
  for (const std::string &argument : placed->arguments) cmdline.append(argument).push_back('\0');
  for (const std::string &entry : placed->environment) environment.append(entry).push_back('\0');
  *data = procargs_layout(placed->exec_path, cmdline, environment);
  return 0;
}

}  // namespace

int source_procargs(pid_t pid, std::string *data) {
  if (begin_call(query::procargs2) != 0) return -1;
  compat::fault::inside_compat serving;
  const test_process *placed = nullptr;
  int answered = placed_process(pid, &placed) ? placed_procargs(placed, data)
                                              : live_procargs(pid, data);
  if (answered == 0 && state().restricted.count(pid) != 0) *data = arguments_only(*data);
  return answered;
}

size_t source_page_size(pid_t pid) {
  const test_process *placed = nullptr;
  if (placed_process(pid, &placed) && placed != nullptr && placed->page_size != 0) return placed->page_size;
  return live_page_size();
}

int source_argmax(int *value) {
  if (begin_call(query::argmax) != 0) return -1;
  compat::fault::inside_compat serving;
  if (state().argmax != 0) {
    *value = state().argmax;
    return 0;
  }
  return live_argmax(value);
}

}  // namespace compat::process

// While a test places processes, getsid answers for them from the test's table,
// so that session lookups agree with the process table; otherwise the kernel
// answers. Only test programs link this definition.
extern "C" pid_t getsid(pid_t pid) noexcept {
  const compat::testing::test_process *placed = nullptr;
  size_t index = 0;
  if (int error = compat::fault::should_fail("getsid")) {
    errno = error;
    return -1;
  }
  if (pid != 0 && compat::testing::placed_process(pid, &placed, &index)) {
    if (placed != nullptr && compat::testing::state().table_in_use)
      return compat::testing::state().summaries[index].sid;
    if (placed != nullptr) return placed->sid;
    errno = ESRCH;
    return -1;
  }
  return static_cast<pid_t>(syscall(SYS_getsid, pid));
}
