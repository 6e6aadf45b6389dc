// The shipped service: every token obtainable, real processes, no bookkeeping.
#include "hooks.h"

namespace compat::mach {

bool token_allowed(pid_t) { return true; }
bool real_processes() { return true; }
void signal_reached(pid_t, int64_t, int) {}
void token_issued(pid_t, int64_t) {}
bool token_current(pid_t, int64_t) { return true; }
void token_requested() {}
void port_count_changed(int) {}

}  // namespace compat::mach
