// Test controls of compat's process table, defined only by compat_process_testing
// (never by a library that a shipped program links).
//
// Without controls the testing library answers from the live system like
// compat_process. A test can instead write the process table itself, overlay or
// hide single processes of the live table, and make chosen calls fail or answer
// differently on their next use. reset() returns to the live system.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "compat/sysctl.h"

namespace compat::testing {

// One process of a table written by a test.
struct test_process {
  pid_t pid = 0;
  pid_t ppid = 0;  // the real parent
  pid_t pgid = 0;
  pid_t sid = 0;   // what getsid answers for this pid while a table is served
  uid_t uid = 0;   // effective user id
  int64_t start_us = 0;  // microseconds of the wall clock
  bool zombie = false;
  bool exiting = false;  // begun to exit, not yet a zombie: P_WEXIT in its record
  // Nonzero: the process is traced by this pid. Its record then carries P_TRACED,
  // the tracer as e_ppid and the real parent as p_oppid, as macOS reports it.
  pid_t tracer = 0;
  // What KERN_PROCARGS2 answers: argc, exec_path, padding, arguments, environment.
  std::string exec_path = "/bin/test-process";
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int procargs_errno = 0;  // nonzero: KERN_PROCARGS2 fails with this errno
  // The page size of the process's memory (0: this system's). On macOS it is
  // 16 KiB for arm64 processes and 4 KiB for x86-64 ones; a cut KERN_PROCARGS2
  // answer is zeroed by it.
  size_t page_size = 0;
};

// A process alone in its group and session, of user 501, with no arguments.
inline test_process lone_process(pid_t pid, pid_t ppid, int64_t start_us) {
  test_process p;
  p.pid = pid;
  p.ppid = ppid;
  p.pgid = pid;
  p.sid = pid;
  p.uid = 501;
  p.start_us = start_us;
  return p;
}

// Serves exactly this table from now on, in the given order for KERN_PROC_ALL;
// the live system is no longer consulted (and getsid answers from the table:
// 0 with ESRCH for a pid that is not in it).
void use_table(std::vector<test_process> table);

// Adds a process, or replaces the one with the same pid. Without a table it
// overlays the live system: the pid answers as given, in every query.
void put_process(const test_process &process);

// Removes a process: its pid answers as free (without a table: hides a live pid).
void remove_process(pid_t pid);

// Back to the live system: no table, no overlay, no pending control, no armed
// failure (compat/fault.h), counts zero.
void reset();

// The record served for one process of a table.
kinfo_proc record_of(const test_process &process);

// The calls a control applies to.
enum class query {
  proc_pid,        // {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}
  proc_all_size,   // {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0} with oldp NULL
  proc_all_fetch,  // {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0} into a buffer
  argmax,          // {CTL_KERN, KERN_ARGMAX}
  procargs2,       // {CTL_KERN, KERN_PROCARGS2, pid}
};

// The next `times` calls of this kind fail with errno `error` (for example
// ENOMEM on the next KERN_PROC_ALL fetch), without answering anything; a
// second call for the same kind replaces the first. A shorthand for compat's
// fault table (compat/fault.h), where these calls are named "sysctl.proc_pid",
// "sysctl.proc_all_size", "sysctl.proc_all_fetch", "sysctl.argmax" and
// "sysctl.procargs2", and where any occurrence of them can be failed.
void fail_next(query which, int error, int times = 1);

// The next KERN_PROC_PID answer for `pid` is a record whose p_pid is `other_pid`.
void answer_next_with_pid(pid_t pid, pid_t other_pid);

// The pid is reused between two queries: once `queries` more KERN_PROC_PID
// queries about replacement.pid have been answered, the process with that pid is
// `replacement` (typically with a later start time) in every query.
void reuse_pid_after(int queries, const test_process &replacement);

// The process with this pid is restricted from now on (in a table or live): its
// KERN_PROCARGS2 answer holds argc, the executable path and the arguments but
// no environment, as macOS answers for a process whose environment it hides.
void restrict_environment(pid_t pid);

// KERN_ARGMAX answers `value` from now on (the live answer otherwise).
void set_argmax(int value);

// Runs `action(data)` just before the `nth` next sysctl call (1: the very next
// one) is answered, for changes that must fall between two given calls.
void before_call(uint64_t nth, void (*action)(void *data), void *data);

// Calls made since the last reset, by kind.
struct call_counts {
  uint64_t proc_pid;
  uint64_t proc_all_size;
  uint64_t proc_all_fetch;
  uint64_t argmax;
  uint64_t procargs2;
};
call_counts counts();

}  // namespace compat::testing
