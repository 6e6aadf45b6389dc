// Identity sets: growth, ordered insert, lookup in the ordered prefix, and the
// sort at the end of a pass.
#include "identity_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Copies all count entries, also those past sorted_count, so a test sees the appended tail with
// its order and duplicates. The value is left out and has to be checked apart.
std::vector<std::pair<int32_t, int64_t>> contents(const identity_set &set) {
  std::vector<std::pair<int32_t, int64_t>> out;
  for (uint64_t i = 0; i < set.count; ++i) out.emplace_back(set.entries[i].pid, set.entries[i].start_us);
  return out;
}

TEST(IdentitySet, GrowsTo16ThenDoubles) {
  identity_set set{};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(identity_make_room(&set));
    // Pids fall from 1000 to 961, so each new entry belongs in front of all earlier ones, and
    // sorted_count must still keep up with count.
    identity_insert(&set, 1000 - i, i, 1);
    if (i == 0) {
      EXPECT_EQ(set.capacity, 16u);
    }
    // Sixteen entries fill the first capacity. Asking for room for the 17th doubles it to 32, and
    // for the 33rd to 64, which holds all 40.
    if (i == 16) {
      EXPECT_EQ(set.capacity, 32u);
    }
  }
  EXPECT_EQ(set.capacity, 64u);
  EXPECT_EQ(set.count, 40u);
  EXPECT_EQ(set.sorted_count, 40u);
  identity_set_release(&set);
  EXPECT_EQ(set.entries, nullptr);
  EXPECT_EQ(set.capacity, 0u);
}

TEST(IdentitySet, InsertKeepsIdentityOrderWithoutDuplicates) {
  identity_set set{};
  // Two of the six pairs repeat, so four remain. {5, 10} comes after {5, 20} but must land before
  // it, and the negative pid goes to the front.
  const std::pair<int32_t, int64_t> inserts[] = {{5, 20}, {3, 9}, {5, 10}, {-1, 0}, {3, 9}, {5, 20}};
  for (auto [pid, start] : inserts) {
    ASSERT_TRUE(identity_make_room(&set));
    identity_insert(&set, pid, start, 7);
  }
  EXPECT_EQ(contents(set), (std::vector<std::pair<int32_t, int64_t>>{{-1, 0}, {3, 9}, {5, 10}, {5, 20}}));
  identity *found = identity_insert(&set, 5, 10, 99);
  EXPECT_EQ(found->value, 7);  // the existing entry is kept
  EXPECT_TRUE(identity_contains(&set, 5, 20));
  // The pid is present, but a different start time makes it another identity.
  EXPECT_FALSE(identity_contains(&set, 5, 21));
  EXPECT_FALSE(identity_contains(&set, 4, 9));
  identity_set_release(&set);
}

TEST(IdentitySet, LookupSearchesOnlyTheOrderedPrefixUntilSorted) {
  identity_set set{};
  const std::pair<int32_t, int64_t> appends[] = {{9, 1}, {2, 1}, {9, 1}, {4, 3}, {2, 1}};
  for (auto [pid, start] : appends) {
    ASSERT_TRUE(identity_make_room(&set));
    identity_append(&set, pid, start, 0);
  }
  EXPECT_EQ(set.count, 5u);
  EXPECT_EQ(set.sorted_count, 0u);
  // The pair is in the array, yet sorted_count is still 0, so the lookup has no prefix to search.
  EXPECT_FALSE(identity_contains(&set, 9, 1));
  // Sorting also drops the repeats, five entries to three, and makes the whole array the ordered
  // prefix, so that the same lookup now succeeds.
  identity_sort_unique(&set);
  EXPECT_EQ(contents(set), (std::vector<std::pair<int32_t, int64_t>>{{2, 1}, {4, 3}, {9, 1}}));
  EXPECT_EQ(set.sorted_count, 3u);
  EXPECT_TRUE(identity_contains(&set, 9, 1));
  identity_set_release(&set);
  // A released set has no entries array; sorting it must leave it empty.
  identity_sort_unique(&set);
  EXPECT_EQ(set.count, 0u);
}

TEST(IdentitySet, CompareOrdersByPidThenStartTime) {
  // a starts later than b but has the lower pid, so the pid decides; b and c share a pid, so the
  // start time does.
  identity a{1, 50, 0}, b{2, 10, 0}, c{2, 11, 0};
  EXPECT_LT(compare_identities(&a, &b), 0);
  EXPECT_LT(compare_identities(&b, &c), 0);
  EXPECT_GT(compare_identities(&c, &a), 0);
  EXPECT_EQ(compare_identities(&c, &c), 0);
}

// The caller takes over the entries and must release them. EXPECT_TRUE is used because a fatal
// assertion cannot stand in a function that returns a value.
identity_set set_of(std::initializer_list<int32_t> pids) {
  identity_set set{};
  for (int32_t pid : pids) {
    EXPECT_TRUE(identity_make_room(&set));
    identity_insert(&set, pid, 0, 0);
  }
  return set;
}

// The cursor runs forward through ascending questions; a question before the
// last one is searched in the whole prefix.
TEST(IdentitySet, ContainsFromFollowsAscendingQuestionsAndFallsBackForEarlierOnes) {
  identity_set set = set_of({1, 5, 9, 13});
  uint64_t cursor = 0;
  const std::pair<int32_t, bool> asked[] = {{0, false}, {1, true}, {4, false}, {5, true},
                                            {9, true},  {10, false}, {13, true}, {5, true},
                                            {14, false}, {1, true}, {13, true}};
  for (auto [pid, present] : asked) {
    EXPECT_EQ(identity_contains_from(&set, &cursor, pid, 0), present) << pid;
  }
  cursor = 0;
  // The first question jumps over three entries, which leaves 5 behind the cursor for the next
  // one.
  EXPECT_TRUE(identity_contains_from(&set, &cursor, 13, 0));
  EXPECT_TRUE(identity_contains_from(&set, &cursor, 5, 0));
  identity_set_release(&set);
}

TEST(IdentitySet, InsertFromKeepsTheOrderWhereverTheCursorStands) {
  identity_set set = set_of({1, 5, 9, 13});
  // The cursor stands past the last entry, while 3 belongs at index 1, so the insert cannot trust
  // it.
  uint64_t cursor = 4;
  ASSERT_TRUE(identity_make_room(&set));
  identity_insert_from(&set, &cursor, 3, 0, 0);
  EXPECT_EQ(contents(set), (std::vector<std::pair<int32_t, int64_t>>{{1, 0}, {3, 0}, {5, 0}, {9, 0}, {13, 0}}));
  ASSERT_TRUE(identity_make_room(&set));
  identity *found = identity_insert_from(&set, &cursor, 9, 0, 7);
  EXPECT_EQ(found->value, 0);  // the existing entry
  EXPECT_EQ(set.count, 5u);
  identity_set_release(&set);
}

// Against a plain ordered set over generated sets and questions in any
// order, ascending runs and jumps back alike (the seed is printed on failure).
TEST(IdentitySet, CursorCallsAgreeWithAPlainSet) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::set<std::pair<int32_t, int64_t>> oracle;
    identity_set set{};
    uint64_t cursor = 0;
    for (int step = 0; step < 60; ++step) {
      // There are only 120 possible pairs for 60 steps, so both repeated and new identities turn
      // up.
      int32_t pid = static_cast<int32_t>(random() % 40);
      int64_t start = static_cast<int64_t>(random() % 3);
      // This gives 0 to count + 1, so the cursor may even lie beyond the end; adding 2 also keeps
      // the divisor above zero for an empty set.
      if (random() % 4 == 0) cursor = random() % (set.count + 2);
      if (random() % 2 == 0) {
        ASSERT_TRUE(identity_make_room(&set));
        identity *entry = identity_insert_from(&set, &cursor, pid, start, 1);
        ASSERT_EQ(entry->pid, pid) << "seed " << seed;
        ASSERT_EQ(entry->start_us, start) << "seed " << seed;
        oracle.insert({pid, start});
      } else {
        ASSERT_EQ(identity_contains_from(&set, &cursor, pid, start), oracle.count({pid, start}) == 1)
            << "seed " << seed << " step " << step;
      }
      // Pairs in std::set are ordered by pid, then start time, as the identities are, so the
      // contents can be compared directly after each step.
      ASSERT_EQ(contents(set), (std::vector<std::pair<int32_t, int64_t>>(oracle.begin(), oracle.end())))
          << "seed " << seed << " step " << step;
    }
    identity_set_release(&set);
  }
}

}  // namespace
