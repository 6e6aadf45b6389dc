// The one header of tesk-db-retire that takes the Windows headers. Only
// win32.cpp includes it; everything else sees the wrappers in win32.h.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
