// Process rows: one process of the kernel's table as the supervisor sees it, the
// identity check that tells a live process from a later one with the same pid,
// and the --process-row query.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "tree_context.h"

// The record of one process by KERN_PROC_PID: 1 with one whole record for that
// pid, 0 when no such process exists (length 0), -1 when the call fails, the
// length is not one whole record, or the record names another pid.
int query_kinfo(int32_t pid, kinfo_proc *record);

// p_starttime in microseconds.
int64_t kinfo_start_us(const kinfo_proc *record);

// 1 when the record is a zombie's.
bool kinfo_zombie(const kinfo_proc *record);

// 1 with the row filled; 0 when no such process; -1 on any failure.
int read_row(int32_t pid, process_row *row);

// Fills a row from one record. The parent of a traced process is its parent
// before tracing, or 1 when that parent is gone, a zombie, or a younger process
// that reused its pid. The row also keeps a mark of the command name, which
// an exec of another program changes.
void row_from_kinfo(const kinfo_proc *record, process_row *row);

// The process named by the row's pid still has the row's identity: a fresh
// record with the same start time that is not a zombie.
bool same_identity(const process_row *row);

// Formats the row line of the query: pid, e_ppid, e_pgid, the start time's
// seconds and microseconds, and a line feed. The length, or -1 when the line
// does not fit `size` (which must leave room for the NUL).
int format_row_line(const kinfo_proc *record, char *line, size_t size);

// Answers --process-row for a pid text and returns the exit status: 0 after the
// row line or "absent\n", 64 for a bad pid text, 71 for a failed query, a
// malformed answer, a formatting or a write error.
int run_process_row(const char *pid_text);
