// Where compat's sysctl takes its answers from. The live library serves them from
// /proc; the testing library puts its controls in front of the same live reads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "compat/sysctl.h"

namespace compat::process {

// The record of one process: 1 filled, 0 no such process, -1 with errno.
int source_record(pid_t pid, kinfo_proc *record);

// Every process now, for a fetch. *answer is set to the records: `records`
// filled, or records the source holds already, valid until its next change.
int source_all(std::vector<kinfo_proc> *records, bool fetch,
               const std::vector<kinfo_proc> **answer);

// The number of processes now, for the size question.
int source_count(size_t *count);

// The KERN_PROCARGS2 bytes of one process, or -1 with errno.
int source_procargs(pid_t pid, std::string *data);

// The KERN_ARGMAX value, or -1 with errno.
int source_argmax(int *value);

// The page size of a process's memory.
size_t source_page_size(pid_t pid);

// The same answers straight from the live system.
int live_record(pid_t pid, kinfo_proc *record);
int live_all(std::vector<kinfo_proc> *records);
// The number of processes now, from a listing alone, with room to spare: the
// size question.
int live_count(size_t *count);
int live_procargs(pid_t pid, std::string *data);
int live_argmax(int *value);
size_t live_page_size();

}  // namespace compat::process
