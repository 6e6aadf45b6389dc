// The exit status of tesk-socket-owner, named once: it has only one.
#pragma once

inline constexpr int exitInputEnded = 0;  // standard input ended (or the caller went away)
