// The shipped library has no test controls: every call goes to the live system.
#include "controls.h"

namespace compat_libproc {

void noteCall(Call) {}
bool listingFails() { return false; }
bool processVanished(int) { return false; }
bool closedSocketsKeepEnds() { return false; }
std::optional<uint64_t> footprintOverride(int) { return std::nullopt; }

}  // namespace compat_libproc
