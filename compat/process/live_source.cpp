// The answers of the shipped library: the live system and nothing else.
#include "table_source.h"

namespace compat::process {

int source_record(pid_t pid, kinfo_proc *record) { return live_record(pid, record); }
int source_all(std::vector<kinfo_proc> *records, bool) { return live_all(records); }
int source_procargs(pid_t pid, std::string *data) { return live_procargs(pid, data); }
int source_argmax(int *value) { return live_argmax(value); }

}  // namespace compat::process
