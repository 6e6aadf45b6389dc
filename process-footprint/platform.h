// The one place where tesk-process-footprint chooses its platform: the system's
// process information header on macOS, compat's declarations and Linux service
// everywhere else.
#pragma once

#include <unistd.h>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/resource.h>
#else
#include "compat/libproc.h"
#endif
