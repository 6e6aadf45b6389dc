// Test controls of compat's libproc, present only in compat_libproc_testing.
// A test sets them through these functions, or, for a test build of a program,
// through the environment variable TESK_COMPAT_LIBPROC_CONTROLS: a comma-separated
// list of
//   list-fails               proc_listpids and proc_listallpids fail (ENOMEM)
//   kept-ends                a TCP socket that the kernel closed (a reset, for
//                            instance) keeps the ends last read of it in this
//                            process, with insi_vflag 0, as a Mac's record does
//   vanish=PID               calls about PID fail with ESRCH after it was listed
//   footprint=PID:BYTES      proc_pid_rusage reports BYTES as PID's footprint
// The variable is read once, at the first call; an unknown word is ignored.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace compat_libproc_testing {

struct Controls {
  bool listingFails = false;
  bool closedSocketsKeepEnds = false;
  std::vector<int> vanished;
  std::vector<std::pair<int, uint64_t>> footprints;
};

// Reads the control list in the form of the environment variable.
Controls parseControls(std::string_view text);

// Replaces the controls in force (and stops the environment from being read).
void setControls(const Controls &controls);

// How often each call was made since the last resetCallCounts.
struct CallCounts {
  unsigned listpids = 0;
  unsigned listallpids = 0;
  unsigned pidinfo = 0;
  unsigned pidfdinfo = 0;
  unsigned pidRusage = 0;
};
CallCounts callCounts();
void resetCallCounts();

}  // namespace compat_libproc_testing
