// Where the service asks its test controls. The shipped library answers every
// question with "no control" (controls_none.cpp); the testing library answers
// from the controls that a test set (controls_testing.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace compat_libproc {

enum class Call { listpids, listallpids, pidinfo, pidfdinfo, pidRusage };

void noteCall(Call call);
// Both listing calls fail with ENOMEM.
bool listingFails();
// Every per-process call about this pid fails with ESRCH, as for a process that
// ended after it was listed.
bool processVanished(int pid);
// TCP sockets that the kernel closed keep the ends last read of them, as the
// system's records keep them.
bool closedSocketsKeepEnds();
// The footprint to report for this pid instead of the measured one.
std::optional<uint64_t> footprintOverride(int pid);

}  // namespace compat_libproc
