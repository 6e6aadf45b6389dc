// The one place where tesk-keyboard-layout chooses its platform: the Carbon and
// Core Foundation headers on macOS, compat's declarations and its stand-in
// everywhere else.
#pragma once

#if defined(__APPLE__)
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#else
#include "compat/carbon.h"
#include "compat/core_foundation.h"
#endif
