// The one place where tesk-socket-owner chooses its platform: the system's
// process information headers on macOS, compat's declarations and Linux service
// everywhere else.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#else
#include "compat/libproc.h"
#endif
