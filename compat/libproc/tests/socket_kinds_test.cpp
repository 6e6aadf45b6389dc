#include "socket_kinds.h"

#include <gtest/gtest.h>

using compat_libproc::OtherSocketMemory;

namespace {

constexpr int64_t kept = OtherSocketMemory::keptNanoseconds;

}  // namespace

// What is learnt is known until the window that began with the first thing
// learnt has passed, however often it is asked for or learnt again; then
// everything is forgotten and the next thing learnt begins a new window.
TEST(OtherSocketMemory, KnowsWhatWasLearntForAFixedTimeFromTheFirstLesson) {
  OtherSocketMemory memory;
  const int64_t start = 1'000'000;
  EXPECT_FALSE(memory.known(7, start));
  memory.learn(7, start);
  memory.learn(8, start + kept / 2);
  EXPECT_TRUE(memory.known(7, start + 1));
  EXPECT_TRUE(memory.known(8, start + kept - 1));
  EXPECT_FALSE(memory.known(9, start + kept - 1));
  memory.learn(7, start + kept - 1);  // learnt again: the window stays
  EXPECT_FALSE(memory.known(8, start + kept));
  EXPECT_FALSE(memory.known(7, start + kept));

  memory.learn(9, start + 3 * kept);
  EXPECT_TRUE(memory.known(9, start + 4 * kept - 1));
  EXPECT_FALSE(memory.known(7, start + 4 * kept - 1));
  EXPECT_FALSE(memory.known(9, start + 4 * kept));
}
