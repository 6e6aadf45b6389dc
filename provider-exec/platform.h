// The one place where the supervisor chooses its platform: the system's headers
// on macOS, compat's declarations and Linux services everywhere else.
#pragma once

#if defined(__APPLE__)
#include <libproc.h>
#include <mach/mach.h>
#include <stdlib.h>
#include <sys/sysctl.h>
#else
#include "compat/mach.h"
#include "compat/random.h"
#include "compat/sysctl.h"
#endif
