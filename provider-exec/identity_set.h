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
