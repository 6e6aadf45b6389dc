// Test controls of compat's name ports and tokens.
#include "compat/mach_testing.h"

#include <map>
#include <utility>

#include "hooks.h"

namespace {

// Keeps the switches set by a test and the record of what the mach code did. The compat::mach
// hooks are called while a port is made or a token is signalled, and the compat::testing functions
// set or read the same state, without a lock.
struct controls {
  pid_t refused_pid = 0;
  bool reuse_armed = false;
  compat::testing::test_process replacement;
  bool real = false;
  std::vector<compat::testing::recorded_signal> signals;
  uint64_t requests = 0;
  int execs_left = 0;        // tokens still to be made stale
  pid_t exec_pid = 0;        // 0: any process
  std::map<std::pair<pid_t, int64_t>, bool> stale;  // incarnation -> its last token is stale
};

controls &state() {
  static controls instance;
  return instance;
}

// Kept outside controls because reset_mach replaces that whole object while ports may still be
// open; releasing one after a zeroed count would wrap it below zero.
uint64_t ports_open = 0;

}  // namespace

namespace compat::mach {

bool token_allowed(pid_t pid) {
  controls &c = state();
  // Runs before task_name_for_pid reads the process record, so the token describes the
  // replacement. Disarming makes it happen once.
  if (c.reuse_armed && c.replacement.pid == pid) {
    c.reuse_armed = false;
    compat::testing::put_process(c.replacement);
  }
  return c.refused_pid == 0 || c.refused_pid != pid;
}

bool real_processes() { return state().real; }

void signal_reached(pid_t pid, int64_t start_us, int signal) {
  state().signals.push_back({pid, start_us, signal});
}

void token_issued(pid_t pid, int64_t start_us) {
  controls &c = state();
  bool execs = c.execs_left > 0 && (c.exec_pid == 0 || c.exec_pid == pid);
  if (execs) --c.execs_left;
  // Written for each token issued, so a later token clears the mark for its incarnation, earlier
  // tokens included.
  c.stale[{pid, start_us}] = execs;
}

bool token_current(pid_t pid, int64_t start_us) {
  auto at = state().stale.find({pid, start_us});
  // An incarnation with no entry counts as current.
  return at == state().stale.end() || !at->second;
}

void token_requested() { ++state().requests; }

// Sign extension turns -1 into 2^64 - 1, and adding that subtracts one.
void port_count_changed(int delta) { ports_open += static_cast<uint64_t>(static_cast<int64_t>(delta)); }

}  // namespace compat::mach

namespace compat::testing {

void reset_mach() {
  state() = controls{};
  // The function pointer is not part of controls, so it needs its own reset.
  compat_testing_proc_signal_with_audittoken = compat::mach::signal_by_token;
}

void set_token_signalling_available(bool available) {
  compat_testing_proc_signal_with_audittoken = available ? compat::mach::signal_by_token : nullptr;
}

void refuse_token_for(pid_t pid) { state().refused_pid = pid; }

void reuse_pid_at_token(const test_process &replacement) {
  state().replacement = replacement;
  state().reuse_armed = true;
}

void exec_after_token(int count, pid_t pid) {
  state().execs_left = count;
  state().exec_pid = pid;
}

void deliver_real_signals(bool real) { state().real = real; }

std::vector<recorded_signal> recorded_signals() { return state().signals; }

uint64_t token_requests() { return state().requests; }

uint64_t open_ports() { return ports_open; }

}  // namespace compat::testing
