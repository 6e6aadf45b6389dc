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
// Listings hold pid 0, the kernel task, last of the live processes as the
// system's own listing has it.
bool listingHoldsZero();
// Every per-process call about this pid fails with ESRCH, as for a process that
// ended after it was listed.
bool processVanished(int pid);
// TCP sockets that the kernel closed keep the ends last read of them, as the
// system's records keep them.
bool closedSocketsKeepEnds();
// The footprint to report for this pid instead of the measured one.
std::optional<uint64_t> footprintOverride(int pid);

}  // namespace compat_libproc
