// Every exit status of tesk-provider-exec's processes, named once. The numbers
// are the sysexits values (EX_USAGE 64, EX_UNAVAILABLE 69, EX_OSERR 71,
// EX_IOERR 74) and 127, the shell's status for a command that cannot run.
#pragma once

// Either command form, as the program itself ends.
inline constexpr int exit_ok = 0;         // --process-row: a row line or "absent" written
inline constexpr int exit_usage = 64;     // a malformed command line, or a closed descriptor among 0 to 7
inline constexpr int exit_os_error = 71;  // --process-row: the query, its answer or the write failed;
                                          // supervised: the descriptors could not be made blocking

// The supervisor.
inline constexpr int supervisor_reported = 0;        // the leader's end written on descriptor 6
inline constexpr int supervisor_os_error = 71;       // set-up before the fork, the fork or the wait failed
inline constexpr int supervisor_report_failed = 74;  // the exit report could not be formatted or written

// The leader, as the supervisor's exit report shows it.
inline constexpr int leader_setup_failed = 71;
inline constexpr int leader_gate_not_passed = 69;  // a stop signal or the watcher's loss before the gate
inline constexpr int leader_exec_failed = 127;

// The watcher.
inline constexpr int watcher_group_absent = 0;  // after "group-absent"
inline constexpr int watcher_failed = 71;       // after "group-unverifiable", or a failed set-up
