// Failures on request, for test builds only: a test names a call, which of its
// occurrences fails, and the errno it fails with. No shipped program links
// this library (tests/faults checks the programs in bin/).
//
// Two kinds of calls consult it:
// - the interfaces compat serves, through their testing variants or through
//   link-time wrappers of their entry points (compat/fault/wrappers_*.cpp);
// - the POSIX calls a program makes itself (fork, pipe, poll, read, ...),
//   through link-time wrappers (-Wl,--wrap), which tesk_fault_wrap() adds to a
//   test build of a program.
// Calls that compat makes while it serves a program (its reads of /proc, say)
// are never counted nor failed: a failure stands for the system refusing the
// program, not for a fault of the stand-in.
//
// From outside, a test build takes its failures from the environment:
//
//   TESK_FAULT=CALL:OCCURRENCE[:ERRNO[:TIMES]][,CALL:...]
//   TESK_FAULT_LOG=FILE   each failure made appends "PID CALL OCCURRENCE ERRNO"
//
// CALL is a call's name ("fork", "sysctl.proc_pid", "proc_pidinfo"), a
// descriptor call on one descriptor ("read@4": reads of descriptor 4 only), or
// "any" (every call that consults this module). OCCURRENCE counts from 1 in the
// process, and a child of fork goes on with its parent's counts, so "fork:2"
// fails the second fork whichever process makes it. ERRNO is a name (EAGAIN)
// or a number; left out or 0, the call's usual error. TIMES is how many calls
// fail from that occurrence on (1 when left out; 0: every later one).
#pragma once

#include <stdint.h>

#include <string_view>

namespace compat::fault {

// Arms one failure as described above. false when the call name does not fit
// or all room for armed failures is taken (spent failures make room).
bool arm(std::string_view call, uint64_t occurrence, int error = 0, uint64_t times = 1);

// Arms every failure of a text in the grammar of TESK_FAULT; false, with
// nothing armed, when the text does not parse.
bool arm_from_text(std::string_view text);

// Forgets every armed failure and count (the environment is not read again).
void disarm();

// Forgets the failures armed for this call name (any descriptor).
void disarm(std::string_view call);

// Asked by a call about to be made: 0 lets it go on, otherwise the errno it
// fails with. `fd` names the descriptor of a descriptor call, -1 otherwise.
// The environment is read at the first question.
int should_fail(const char *call, int fd = -1);

// Failures made so far by this process (a child counts its parent's too).
uint64_t failures_made();

// The errno that `call` fails with when a failure names none.
int usual_error(std::string_view call);

// The errno with this name (or number text); 0 when it names none.
int errno_by_name(std::string_view name);

// Marks compat's own work while it lives: calls made meanwhile are neither
// counted nor failed.
class inside_compat {
 public:
  inside_compat();
  ~inside_compat();
  inside_compat(const inside_compat &) = delete;
  inside_compat &operator=(const inside_compat &) = delete;
};

}  // namespace compat::fault
