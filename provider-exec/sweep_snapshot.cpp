// The snapshot of a sweep: one KERN_PROC_ALL read of the whole process table,
// converted into rows sorted by pid.
#include <cerrno>
#include <cstdlib>

#include "platform.h"
#include "process_rows.h"
#include "sweep_pass.h"

namespace {

constexpr int max_fetches = 4;
// Room for 16 more records than the size question found.
constexpr size_t slack_bytes = 16 * sizeof(kinfo_proc);

template <typename T>
T *allocate_rows(uint64_t count) {
  return static_cast<T *>(malloc((count > 0 ? count : 1) * sizeof(T)));
}

// The buffer of the records, kept between sweeps and grown when the table
// grows, so that a sweep does not map and fault in a fresh one each time.
kinfo_proc *table_buffer = nullptr;
size_t table_capacity = 0;  // bytes

bool ensure_table_buffer(size_t size) {
  if (size <= table_capacity) return true;
  void *grown = realloc(table_buffer, size);
  if (grown == nullptr) return false;
  table_buffer = static_cast<kinfo_proc *>(grown);
  table_capacity = size;
  return true;
}

// Fetches every record into the table buffer. 0 with *length, or -1. The
// table may grow between the size question and the fetch; the answer then is
// ENOMEM and the read starts over, a bounded number of times.
int fetch_table(size_t *length) {
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  for (int fetch = 0; fetch < max_fetches; ++fetch) {
    size_t needed = 0;
    if (sysctl(name, 4, nullptr, &needed, nullptr, 0) != 0) return -1;
    size_t size = needed + needed / 4 + slack_bytes;
    if (!ensure_table_buffer(size)) return -1;
    if (sysctl(name, 4, table_buffer, &size, nullptr, 0) == 0) {
      *length = size;
      return 0;
    }
    if (errno != ENOMEM) return -1;
  }
  return -1;
}

}  // namespace

int compare_row_pid(const void *left, const void *right) {
  int32_t a = static_cast<const process_row *>(left)->pid;
  int32_t b = static_cast<const process_row *>(right)->pid;
  return (a > b) - (a < b);
}

namespace {

// The row with this pid in [low, high), or -1; the halving step selects without
// a branch.
int64_t find_row_in(const process_row *rows, uint64_t count, uint64_t low, uint64_t high,
                    int32_t pid) {
  uint64_t length = high - low;
  while (length > 0) {
    uint64_t half = length / 2;
    bool before = rows[low + half].pid < pid;
    low = before ? low + half + 1 : low;
    length = before ? length - half - 1 : half;
  }
  return low < count && rows[low].pid == pid ? static_cast<int64_t>(low) : -1;
}

}  // namespace

int64_t find_row(const process_row *rows, uint64_t count, int32_t pid) {
  return find_row_in(rows, count, 0, count, pid);
}

int64_t find_row_near(const process_row *rows, uint64_t count, uint64_t from, int32_t pid) {
  if (from >= count) return find_row(rows, count, pid);
  // The row sought, if any, is in [low, high); probes in doubling steps away
  // from `from` narrow that range, then it is halved.
  uint64_t low = 0, high = count;
  if (rows[from].pid < pid) {
    low = from + 1;
    for (uint64_t step = 1;; step *= 2) {
      uint64_t probe = from + step;
      if (probe >= count) break;
      if (rows[probe].pid >= pid) {
        high = probe + 1;
        break;
      }
      low = probe + 1;
    }
  } else {
    high = from + 1;
    for (uint64_t step = 1;; step *= 2) {
      if (step > from) break;
      uint64_t probe = from - step;
      if (rows[probe].pid <= pid) {
        low = probe;
        break;
      }
      high = probe + 1;
    }
  }
  return find_row_in(rows, count, low, high, pid);
}

int sweep_take_snapshot(sweep_snapshot *snapshot) {
  *snapshot = sweep_snapshot{nullptr, 0, nullptr, nullptr, -1};
  size_t length = 0;
  if (fetch_table(&length) != 0) return -1;
  uint64_t count = length / sizeof(kinfo_proc);
  auto *rows = allocate_rows<process_row>(count);
  if (rows == nullptr) return -1;
  bool ordered = true;
  for (uint64_t i = 0; i < count; ++i) {
    row_from_kinfo(&table_buffer[i], &rows[i]);
    if (i > 0 && rows[i - 1].pid > rows[i].pid) ordered = false;
  }
  // A table listed in pid order, as a listing of /proc is, needs no sort.
  if (!ordered) qsort(rows, count, sizeof(process_row), compare_row_pid);
  snapshot->rows = rows;
  snapshot->count = count;
  snapshot->classes = allocate_rows<uint8_t>(count);
  snapshot->queue = allocate_rows<int64_t>(count);
  if (snapshot->classes == nullptr || snapshot->queue == nullptr) {
    sweep_snapshot_release(snapshot);
    return -1;
  }
  return 0;
}

void sweep_snapshot_release(sweep_snapshot *snapshot) {
  free(snapshot->rows);
  free(snapshot->classes);
  free(snapshot->queue);
  *snapshot = sweep_snapshot{nullptr, 0, nullptr, nullptr, -1};
}

void sweep_table_buffer_release() {
  free(table_buffer);
  table_buffer = nullptr;
  table_capacity = 0;
}
