// The exit status of tesk-process-footprint, named once: it has only one.
#pragma once

inline constexpr int exitSampled = 0;  // whatever could be read and written
