// Test controls of compat's task name ports and audit tokens, defined only by
// compat_mach_testing (never by a library that a shipped program links).
//
// The testing library takes identities from compat's sysctl, so it follows a
// process table written by a test (compat/sysctl_testing.h). By default it never
// signals a real process: proc_signal_with_audittoken confirms the identity
// against that table and records the signal. A test of real processes turns real
// delivery on.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "compat/mach.h"
#include "compat/sysctl_testing.h"

namespace compat::testing {

// One call of proc_signal_with_audittoken that found the token's process.
struct recorded_signal {
  pid_t pid;
  int64_t start_us;
  int signal;
};

// Back to the defaults: the call available, every token obtainable, signals
// recorded and not sent, the record empty. Ports still open stay open.
void reset_mach();

// Makes proc_signal_with_audittoken available (the default) or not: when not,
// the program sees a null proc_signal_with_audittoken.
void set_token_signalling_available(bool available);

// task_name_for_pid fails for this pid from now on (0: for no pid).
void refuse_token_for(pid_t pid);

// The pid is reused between the snapshot and the delivery: the next
// task_name_for_pid for replacement.pid first puts `replacement` into the
// process table (compat::testing::put_process), as if the old process had
// exited and another had taken its pid just before the token was asked for.
void reuse_pid_at_token(const test_process &replacement);

// The process execs right after its token is taken, for the next `count` tokens
// taken (for `pid` only, or for any process when pid is 0): such a token no
// longer names its process, and proc_signal_with_audittoken answers ESRCH, as
// macOS answers for a token whose pidversion an exec has changed. A token taken
// later for the same process names it again. (compat's tokens carry no
// pidversion, so the mark belongs to the incarnation, not to the token's bytes.)
void exec_after_token(int count, pid_t pid = 0);

// false (the default): signals are recorded, never sent. true: signals are sent
// to real processes through pidfds, as the live library does, and recorded too.
void deliver_real_signals(bool real);

// The signals that reached their process since the last reset_mach.
std::vector<recorded_signal> recorded_signals();

// task_name_for_pid calls made since the last reset_mach.
uint64_t token_requests();

// Name ports currently allocated (for checks that every port is released).
uint64_t open_ports();

}  // namespace compat::testing
