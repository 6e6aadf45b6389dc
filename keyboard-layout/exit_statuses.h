// The exit statuses of tesk-keyboard-layout, named once.
#pragma once

inline constexpr int exitSnapshotWritten = 0;
inline constexpr int exitNoSnapshot = 1;  // no stable reading, or the line could not be written
