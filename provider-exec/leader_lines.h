// The texts that the supervisor and the leader write for the application, and
// the tree tag. Pure formatting, so that every line can be checked without
// starting a process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree_context.h"

inline constexpr int tree_tag_bytes = 16;
inline constexpr char tree_tag_name[] = "TESK_PROVIDER_TREE";

// Writes "TESK_PROVIDER_TREE=" and the 16 bytes as 32 lowercase hexadecimal
// digits (first byte first) with a closing NUL into `tag`.
void format_tree_tag(const unsigned char (&bytes)[tree_tag_bytes], char (&tag)[tree_tag_size]);

// The digits of a tag made by format_tree_tag: the text after its '='.
const char *tree_tag_value(const char (&tag)[tree_tag_size]);

// Each formatter returns the length of the line written into `buffer`, or -1
// when the line does not fit (the length must lie in 1..size-1).

// {"leaderPid":L,"watcherPid":W}
int format_pid_line(char *buffer, size_t size, long leader_pid, long watcher_pid);

// {"errno":E}: the exec of the command failed with E.
int format_errno_line(char *buffer, size_t size, int error);

// The exit report of the leader from its wait status: {"code":C,"signal":null}
// when it exited, {"code":null,"signal":S} when a signal ended it.
int format_exit_report(char *buffer, size_t size, int wait_status);
