// The texts of Linux's /proc that compat's process table is made from, read into
// plain records, and the KERN_PROCARGS2 layout built from them. Pure functions:
// no file is opened here.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace compat::process {

// The fields of /proc/<pid>/stat that the table uses.
struct stat_fields {
  pid_t pid;
  char comm[17];  // the command name, cut to 16 bytes, NUL-terminated
  char state;     // R, S, D, Z, T, t, X, I, ...
  pid_t ppid;     // the real parent (a tracer does not show here)
  pid_t pgrp;
  pid_t session;
  uint64_t start_ticks;  // clock ticks after boot
};

// The fields of /proc/<pid>/status that the table uses.
struct status_fields {
  pid_t tgid;        // differs from the pid for a thread that is not the main one
  pid_t tracer_pid;  // 0 when not traced
  uid_t uid_real, uid_effective, uid_saved;
  gid_t gid_real, gid_effective, gid_saved;
};

// Parses one /proc/<pid>/stat text. The command name sits in parentheses and may
// hold spaces and parentheses itself, so the fields start after the last ')'.
bool parse_stat(std::string_view text, stat_fields *out);

// Parses one /proc/<pid>/status text; every field above must be present.
bool parse_status(std::string_view text, status_fields *out);

// The boot time in seconds of the wall clock: the "btime" line of /proc/stat.
bool parse_boot_time(std::string_view text, int64_t *seconds);

// A decimal number without sign that fills the whole text and fits 63 bits.
bool parse_unsigned(std::string_view text, uint64_t *value);

// Start time in microseconds of the wall clock from the boot time and the ticks
// after boot (ticks_per_second: sysconf(_SC_CLK_TCK)).
int64_t start_time_us(int64_t boot_seconds, uint64_t start_ticks, int64_t ticks_per_second);

// The number of NUL-terminated strings in a NUL-separated list such as
// /proc/<pid>/cmdline (a last string without its NUL counts too).
int count_strings(std::string_view list);

// The KERN_PROCARGS2 answer for one process: argc as a native int, the executable
// path and its NUL, NUL bytes up to the next multiple of 8, the argument strings
// (cmdline) and the environment strings (environ), each NUL-terminated.
std::string procargs_layout(std::string_view exec_path, std::string_view cmdline,
                            std::string_view environ);

}  // namespace compat::process
