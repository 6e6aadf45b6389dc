// The points where compat_mach_testing steps into the Linux service of name
// ports and tokens. compat_mach links the plain versions (hooks_live.cpp).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "compat/mach.h"

namespace compat::mach {

// task_name_for_pid is about to serve `pid`; false refuses it.
bool token_allowed(pid_t pid);

// Whether ports pin their processes with pidfds and signals reach real processes.
bool real_processes();

// A signal found the token's process (and was sent when real_processes()).
void signal_reached(pid_t pid, int64_t start_us, int signal);

// A name port, and so a token, was made for this process incarnation.
void token_issued(pid_t pid, int64_t start_us);

// Whether tokens of this incarnation still name it (false: as after an exec,
// which gives a macOS process a new pidversion).
bool token_current(pid_t pid, int64_t start_us);

// Bookkeeping of requests and ports, for tests that check releases.
void token_requested();
void port_count_changed(int delta);

// The service behind proc_signal_with_audittoken (mach.cpp).
int signal_by_token(audit_token_t *token, int signal);

}  // namespace compat::mach
