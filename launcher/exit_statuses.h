// The exit statuses of tesk.exe's own, named once. Every other run ends with
// the child's exit code, passed on as it is.
#pragma once

inline constexpr unsigned int exit_ok = 0;       // the administrator-status answer was written
inline constexpr unsigned int exit_failure = 1;  // a failure of the launcher, after its message line (also no memory, or a library error hook)
