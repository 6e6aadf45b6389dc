// Sets of process identities: sorted arrays grown with realloc.
#include "identity_set.h"

#include <cstddef>
#include <cstdlib>

namespace {

int compare_pair(int32_t pid, int64_t start_us, const identity &entry) {
  if (pid != entry.pid) return pid < entry.pid ? -1 : 1;
  if (start_us != entry.start_us) return start_us < entry.start_us ? -1 : 1;
  return 0;
}

// Joins the comparisons with `|` and `&` instead of `||` and `&&`, so both sides are evaluated and
// no short-circuit branch arises.
bool entry_before(const identity &entry, int32_t pid, int64_t start_us) {
  return (entry.pid < pid) | ((entry.pid == pid) & (entry.start_us < start_us));
}

// First position in [low, high) of the ordered prefix whose entry is not
// before (pid, start_us); high when there is none. The halving step selects
// without a branch: lookups in a large set do not stall on mispredictions.
uint64_t lower_bound_in(const identity_set *set, uint64_t low, uint64_t high, int32_t pid,
                        int64_t start_us) {
  // The answer stays within [first, first + length]. For pids 10, 20, 30, 40 and key pid 30, half
  // = 2 meets 30, which is not before the key, so length becomes 2; half = 1 then meets 20, so
  // first becomes 2 and length 0.
  uint64_t first = low, length = high - low;
  while (length > 0) {
    uint64_t half = length / 2;
    bool before = entry_before(set->entries[first + half], pid, start_us);
    first = before ? first + half + 1 : first;
    length = before ? length - half - 1 : half;
  }
  return first;
}

uint64_t lower_bound(const identity_set *set, int32_t pid, int64_t start_us) {
  return lower_bound_in(set, 0, set->sorted_count, pid, start_us);
}

// lower_bound for a key at or after the entry at `from`: probes from there in
// doubling steps, then halves the last step. A key before it is searched in the
// whole prefix.
uint64_t lower_bound_from(const identity_set *set, uint64_t from, int32_t pid, int64_t start_us) {
  const uint64_t n = set->sorted_count;
  // A cursor is usable only if everything ahead of it is before the key; the entry just ahead
  // proves that, since the prefix is ordered. A cursor past the prefix would index outside it.
  if (from > n || (from > 0 && !entry_before(set->entries[from - 1], pid, start_us))) {
    return lower_bound(set, pid, start_us);
  }
  // Every entry before `low` is before the key.
  uint64_t low = from, step = 1;
  for (;;) {
    // From position 0 the probes fall on 0, 2, 6, 14: each starts a new range just after the last
    // entry known to be before the key.
    uint64_t probe = low + step - 1;
    if (probe >= n || !entry_before(set->entries[probe], pid, start_us)) {
      // The probe can be left out of the range: if no entry ahead of it qualifies, the search
      // returns its upper bound, which is the probe itself or the end of the prefix.
      return lower_bound_in(set, low, probe < n ? probe : n, pid, start_us);
    }
    low = probe + 1;
    step *= 2;
  }
}

bool found_at(const identity_set *set, uint64_t position, int32_t pid, int64_t start_us) {
  // The position may equal sorted_count when every entry is before the key, so the bound is tested
  // before the entry is read.
  return position < set->sorted_count && set->entries[position].pid == pid &&
         set->entries[position].start_us == start_us;
}

}  // namespace

int compare_identities(const void *left, const void *right) {
  const auto *a = static_cast<const identity *>(left);
  const auto *b = static_cast<const identity *>(right);
  return compare_pair(a->pid, a->start_us, *b);
}

identity *identity_find(identity_set *set, int32_t pid, int64_t start_us) {
  uint64_t position = lower_bound(set, pid, start_us);
  return found_at(set, position, pid, start_us) ? &set->entries[position] : nullptr;
}

bool identity_contains(const identity_set *set, int32_t pid, int64_t start_us) {
  return found_at(set, lower_bound(set, pid, start_us), pid, start_us);
}

bool identity_make_room(identity_set *set) {
  if (set->count < set->capacity) return true;
  uint64_t grown = set->capacity == 0 ? 16 : set->capacity * 2;
  // The first test catches a doubling that wrapped around, the second a byte count that would not
  // fit in size_t.
  if (grown < set->capacity || grown > SIZE_MAX / sizeof(identity)) return false;
  // Kept in a local until checked, because a failed realloc leaves the old block allocated.
  // Success may move the block, so entry pointers obtained earlier must not be used afterwards.
  auto *entries = static_cast<identity *>(realloc(set->entries, grown * sizeof(identity)));
  if (entries == nullptr) return false;
  set->entries = entries;
  set->capacity = grown;
  return true;
}

bool identity_contains_from(const identity_set *set, uint64_t *cursor, int32_t pid,
                            int64_t start_us) {
  *cursor = lower_bound_from(set, *cursor, pid, start_us);
  return found_at(set, *cursor, pid, start_us);
}

namespace {

identity *insert_at(identity_set *set, uint64_t position, int32_t pid, int64_t start_us,
                    int32_t value) {
  // For a duplicate the stored value stays as it was and `value` is ignored.
  if (found_at(set, position, pid, start_us)) return &set->entries[position];
  // Shifts from the end downwards so that no entry is overwritten before it is copied.
  for (uint64_t i = set->count; i > position; --i) set->entries[i] = set->entries[i - 1];
  set->entries[position] = identity{pid, start_us, value};
  set->count += 1;
  // Declares the whole array ordered, so an insert is valid only while no appended entries await
  // identity_sort_unique.
  set->sorted_count = set->count;
  return &set->entries[position];
}

}  // namespace

identity *identity_insert(identity_set *set, int32_t pid, int64_t start_us, int32_t value) {
  return insert_at(set, lower_bound(set, pid, start_us), pid, start_us, value);
}

identity *identity_insert_from(identity_set *set, uint64_t *cursor, int32_t pid, int64_t start_us,
                               int32_t value) {
  *cursor = lower_bound_from(set, *cursor, pid, start_us);
  // The cursor is left on the entry itself, so the next ascending identity continues from there.
  return insert_at(set, *cursor, pid, start_us, value);
}

void identity_append(identity_set *set, int32_t pid, int64_t start_us, int32_t value) {
  // sorted_count stays unchanged, so lookups miss this entry until identity_sort_unique runs.
  set->entries[set->count] = identity{pid, start_us, value};
  set->count += 1;
}

void identity_sort_unique(identity_set *set) {
  // The compaction below counts the first entry as kept, which needs at least one.
  if (set->count == 0) {
    set->sorted_count = 0;
    return;
  }
  qsort(set->entries, set->count, sizeof(identity), compare_identities);
  uint64_t kept = 1;
  for (uint64_t i = 1; i < set->count; ++i) {
    // Equal identities are adjacent after sorting, so comparing with the last kept entry suffices.
    // qsort is not stable: which duplicate's value survives is unspecified.
    if (compare_identities(&set->entries[i], &set->entries[kept - 1]) != 0) {
      set->entries[kept++] = set->entries[i];
    }
  }
  set->count = kept;
  set->sorted_count = kept;
}

void identity_set_release(identity_set *set) {
  free(set->entries);
  *set = identity_set{nullptr, 0, 0, 0};
}
