// Coverage builds only: the start of clang's profile runtime, which opens,
// locks and writes the profile file of the program (or module) from a static
// constructor, goes through here, so that its calls are marked as no calls of
// the program: a fault sweep neither counts nor fails them, and so neither
// breaks the profiles nor numbers the program's calls otherwise than a build
// without coverage does. Once started, the runtime keeps its counters in the
// mapped file and makes no more calls.
#include "compat/fault.h"

extern "C" {

void __real___llvm_profile_initialize(void);

void __wrap___llvm_profile_initialize(void) {
  compat::fault::inside_compat runtime;
  __real___llvm_profile_initialize();
}

}  // extern "C"
