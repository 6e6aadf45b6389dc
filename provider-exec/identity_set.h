// Sets of process identities (pid, start time) kept in the supervision record:
// `termed`, `untagged` and `known`. The first `sorted_count` entries are in
// identity order and lookups search only them; `untagged` collects appended
// entries during a classification pass and is put in order at its end.
#pragma once

#include <cstdint>

#include "tree_context.h"

// Identity order: pid, then start time, both ascending (a qsort comparator of
// two `identity` records).
int compare_identities(const void *left, const void *right);

// The entry with this identity in the ordered prefix, or nullptr.
identity *identity_find(identity_set *set, int32_t pid, int64_t start_us);
bool identity_contains(const identity_set *set, int32_t pid, int64_t start_us);

// identity_contains and identity_insert for identities asked in ascending
// order: *cursor (0 before the first) keeps the position of the last one, and
// the search runs forward from there, so that a pass over n ascending
// identities costs about n steps more than the set's size, not n binary
// searches. An identity before the last one is searched in the whole prefix.
bool identity_contains_from(const identity_set *set, uint64_t *cursor, int32_t pid,
                            int64_t start_us);
identity *identity_insert_from(identity_set *set, uint64_t *cursor, int32_t pid, int64_t start_us,
                               int32_t value);

// Makes room for one more entry: when the set is full its capacity doubles (16
// from empty). false when memory ran out; the set is unchanged then.
bool identity_make_room(identity_set *set);

// Sorted insert without duplicates; the caller has made room. Returns the entry
// with this identity (the existing one when it was already there).
identity *identity_insert(identity_set *set, int32_t pid, int64_t start_us, int32_t value);

// Appends at the end, outside the ordered prefix; the caller has made room.
void identity_append(identity_set *set, int32_t pid, int64_t start_us, int32_t value);

// Sorts every entry, drops later duplicates and makes the whole set the prefix.
void identity_sort_unique(identity_set *set);

// Frees the entries; the set is empty afterwards.
void identity_set_release(identity_set *set);
