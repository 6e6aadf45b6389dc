/*
 * Asks the kernel for single process records through sysctl and turns them into rows, yes-or-no
 * identity answers or a printed line. Every lookup goes through query_kinfo, whose three-way
 * result keeps "no such process" apart from "could not tell". Since pids are reused, a pid counts
 * as the same process only together with its start time. Nothing is cached, so an answer holds
 * only for the moment of its query.
 */
#include "process_rows.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "command_line.h"
#include "exit_statuses.h"
#include "io.h"

namespace {

// A parent pid below 2 stands for launchd (or no parent at all).
constexpr int32_t launchd_pid = 1;

// The parent of a traced process before it was traced, when that pid still
// names the same parent: alive, not a zombie and not started after the child.
int32_t parent_before_tracing(const kinfo_proc *record) {
  int32_t parent = record->kp_proc.p_oppid;
  if (parent < 2) return launchd_pid;
  kinfo_proc parent_record;
  if (query_kinfo(parent, &parent_record) != 1) return launchd_pid;
  if (kinfo_zombie(&parent_record)) return launchd_pid;
  // Equal start times pass: a parent may fork within the same microsecond in which it started.
  if (kinfo_start_us(&parent_record) > kinfo_start_us(record)) return launchd_pid;
  return parent;
}

// FNV-1a over the command name: equal names give equal marks.
uint32_t name_mark_of(const kinfo_proc *record) {
  uint32_t hash = 2166136261u;
  // The size bound comes first, so a name that fills the whole array without a NUL is not read
  // past its end.
  for (size_t i = 0; i < sizeof record->kp_proc.p_comm && record->kp_proc.p_comm[i] != 0; ++i) {
    hash = (hash ^ static_cast<uint8_t>(record->kp_proc.p_comm[i])) * 16777619u;
  }
  return hash;
}

}  // namespace

int query_kinfo(int32_t pid, kinfo_proc *record) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  size_t length = sizeof *record;
  if (sysctl(name, 4, record, &length, nullptr, 0) != 0) return -1;
  // The call can succeed and still find nothing; this must be tested before the size check, which
  // would turn absence into a failure.
  if (length == 0) return 0;
  if (length != sizeof *record || record->kp_proc.p_pid != pid) return -1;
  return 1;
}

int64_t kinfo_start_us(const kinfo_proc *record) {
  // Widened before multiplying, so the product is computed in 64 bits: 5 s and 250000 us give
  // 5250000.
  return static_cast<int64_t>(record->kp_proc.p_starttime.tv_sec) * 1000000 +
         static_cast<int64_t>(record->kp_proc.p_starttime.tv_usec);
}

bool kinfo_zombie(const kinfo_proc *record) { return record->kp_proc.p_stat == SZOMB; }

int read_row(int32_t pid, process_row *row) {
  kinfo_proc record;
  int found = query_kinfo(pid, &record);
  if (found != 1) return found;
  row_from_kinfo(&record, row);
  return 1;
}

void row_from_kinfo(const kinfo_proc *record, process_row *row) {
  row->pid = record->kp_proc.p_pid;
  // While a process is traced, e_ppid can name the tracer, which would tie the row to the wrong
  // parent.
  row->ppid = (record->kp_proc.p_flag & P_TRACED) != 0 ? parent_before_tracing(record)
                                                      : record->kp_eproc.e_ppid;
  row->pgid = record->kp_eproc.e_pgid;
  row->uid = record->kp_eproc.e_ucred.cr_uid;
  row->start_us = kinfo_start_us(record);
  row->zombie = kinfo_zombie(record) ? 1 : 0;
  row->changed = 0;
  row->struck = 0;
  row->name_mark = name_mark_of(record);
}

bool same_identity(const process_row *row) {
  kinfo_proc record;
  // A failed query also gives false, so false does not prove that the process has ended.
  if (query_kinfo(row->pid, &record) != 1) return false;
  return kinfo_start_us(&record) == row->start_us && !kinfo_zombie(&record);
}

int format_row_line(const kinfo_proc *record, char *line, size_t size) {
  // Prints e_ppid as the kernel gives it, so for a traced process this can differ from the ppid in
  // its row.
  int length = snprintf(line, size, "%ld %ld %ld %lld %lld\n",
                        static_cast<long>(record->kp_proc.p_pid),
                        static_cast<long>(record->kp_eproc.e_ppid),
                        static_cast<long>(record->kp_eproc.e_pgid),
                        static_cast<long long>(record->kp_proc.p_starttime.tv_sec),
                        static_cast<long long>(record->kp_proc.p_starttime.tv_usec));
  // snprintf returns the length it needed, without the NUL: with size 128, 127 fits and 128 means
  // the line was cut.
  if (length < 1 || static_cast<size_t>(length) >= size) return -1;
  return length;
}

int run_process_row(const char *pid_text) {
  int32_t pid = 0;
  if (!parse_row_pid(pid_text, &pid)) return exit_usage;
  kinfo_proc record;
  int found = query_kinfo(pid, &record);
  if (found < 0) return exit_os_error;
  if (found == 0) {
    static constexpr char absent[] = "absent\n";
    return write_all(STDOUT_FILENO, absent, sizeof absent - 1) == 0 ? exit_ok : exit_os_error;
  }
  // Five numbers of at most 20 characters, four spaces, the line feed and the NUL need 106 bytes.
  char line[128];
  int length = format_row_line(&record, line, sizeof line);
  if (length < 0) return exit_os_error;
  return write_all(STDOUT_FILENO, line, static_cast<size_t>(length)) == 0 ? exit_ok
                                                                           : exit_os_error;
}
