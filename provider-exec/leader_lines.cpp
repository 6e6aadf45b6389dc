/*
 * Formats the JSON lines and the environment tag into buffers the caller owns, doing no I/O, and
 * passes each snprintf result through one shared length check.
 */
#include "leader_lines.h"

#include <cstdio>
#include <cstring>

namespace {

int checked_length(int length, size_t size) {
  // snprintf returns the length the full text needs, so a result equal to size already means the
  // last character was cut for the NUL.
  if (length < 1 || static_cast<size_t>(length) >= size) return -1;
  return length;
}

}  // namespace

void format_tree_tag(const unsigned char (&bytes)[tree_tag_bytes], char (&tag)[tree_tag_size]) {
  static const char digits[] = "0123456789abcdef";
  size_t at = 0;
  for (const char *name = tree_tag_name; *name != '\0'; ++name) tag[at++] = *name;
  tag[at++] = '=';
  for (unsigned char byte : bytes) {
    // The high half comes first: byte 0xa7 becomes "a7".
    tag[at++] = digits[byte >> 4];
    tag[at++] = digits[byte & 0x0f];
  }
  while (at < sizeof tag) tag[at++] = '\0';
}

const char *tree_tag_value(const char (&tag)[tree_tag_size]) {
  // sizeof counts the name's closing NUL, which stands in for the '=': 18 + 1 = 19 characters
  // skipped.
  return tag + sizeof tree_tag_name;  // the name and its '='
}

int format_pid_line(char *buffer, size_t size, long leader_pid, long watcher_pid) {
  int length = snprintf(buffer, size, "{\"leaderPid\":%ld,\"watcherPid\":%ld}\n", leader_pid,
                        watcher_pid);
  return checked_length(length, size);
}

int format_errno_line(char *buffer, size_t size, int error) {
  return checked_length(snprintf(buffer, size, "{\"errno\":%d}\n", error), size);
}

int format_exit_report(char *buffer, size_t size, int wait_status) {
  // The low seven bits hold the terminating signal; 0 means a normal exit and
  // 0x7f a stopped child. Bits 8 to 15 hold the exit code.
  int low = wait_status & 0x7f;
  int length;
  // Status 9 gives signal 9; status 0x0300 has low 0 and gives code 3.
  if (low != 0 && low != 0x7f) {
    length = snprintf(buffer, size, "{\"code\":null,\"signal\":%d}\n", low);
  } else {
    length = snprintf(buffer, size, "{\"code\":%d,\"signal\":null}\n", (wait_status >> 8) & 0xff);
  }
  return checked_length(length, size);
}
