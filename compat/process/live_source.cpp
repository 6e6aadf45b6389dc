// The answers of the shipped library: the live system and nothing else.
#include "table_source.h"

namespace compat::process {

int source_record(pid_t pid, kinfo_proc *record) { return live_record(pid, record); }
int source_all(std::vector<kinfo_proc> *records, bool, const std::vector<kinfo_proc> **answer) {
  *answer = records;
  return live_all(records);
}
// The size question needs the count only; reading every record for it would
// read the table twice for one fetch.
int source_count(size_t *count) { return live_count(count); }
int source_procargs(pid_t pid, std::string *data) { return live_procargs(pid, data); }
int source_argmax(int *value) { return live_argmax(value); }
size_t source_page_size(pid_t) { return live_page_size(); }

}  // namespace compat::process
