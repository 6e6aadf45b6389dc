// The one place where the supervisor chooses its platform: the system's headers
// on macOS, compat's declarations and Linux services everywhere else.
#pragma once

#if defined(__APPLE__)
#include <libproc.h>
#include <mach/mach.h>
#include <stdlib.h>
#include <sys/event.h>
#include <sys/sysctl.h>
// Linked weakly: on a system without it the name is null, and the sweep reports
// that signalling by audit token is unavailable.
extern "C" int proc_signal_with_audittoken(audit_token_t *token, int signal)
    __attribute__((weak_import));
#else
#include "compat/event.h"
#include "compat/mach.h"
#include "compat/random.h"
#include "compat/sysctl.h"
#endif
