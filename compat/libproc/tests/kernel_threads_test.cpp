#include "kernel_threads.h"

#include <gtest/gtest.h>

using compat_libproc::KernelThreadMemory;

namespace {

// One listing that reads every folder it does not recall: the folders it
// recalled.
std::vector<int> listingOf(KernelThreadMemory &memory, const std::vector<std::pair<int, uint64_t>> &threads) {
  std::vector<int> recalled;
  memory.beginListing();
  for (const auto &[pid, inode] : threads) {
    if (memory.recalled(pid, inode))
      recalled.push_back(pid);
    else
      memory.note(pid, inode);
  }
  memory.endListing();
  return recalled;
}

}  // namespace

// A kernel thread is recalled by its pid and folder inode, only from the
// listing just before; a pid with another folder inode (a later process, or a
// folder made again) is read again.
TEST(KernelThreadMemory, RecallsOnlyTheSameFolderOfTheListingBefore) {
  KernelThreadMemory memory(true);
  EXPECT_EQ(listingOf(memory, {{2, 100}, {3, 101}, {4, 102}}), (std::vector<int>{}));
  EXPECT_EQ(listingOf(memory, {{2, 100}, {3, 999}, {4, 102}}), (std::vector<int>{2, 4}));
  EXPECT_EQ(listingOf(memory, {{2, 100}, {3, 999}}), (std::vector<int>{2, 3}));
  // A listing that did not see pid 4 forgot it.
  EXPECT_EQ(listingOf(memory, {{4, 102}}), (std::vector<int>{}));
  EXPECT_EQ(listingOf(memory, {}), (std::vector<int>{}));
  EXPECT_EQ(listingOf(memory, {{4, 102}}), (std::vector<int>{}));

  KernelThreadMemory older(false);
  listingOf(older, {{2, 100}});
  EXPECT_EQ(listingOf(older, {{2, 100}}), (std::vector<int>{}));
}

TEST(KernelThreadMemory, KernelsFromFiveNineteenOn) {
  struct Case { const char *release; bool neverExec; };
  const Case cases[] = {
      {"5.19.0", true}, {"5.19", true}, {"6.1.0-18-amd64", true}, {"7.3.0-fc-v793", true}, {"10.0", true},
      {"5.18.19", false}, {"4.19.0", false}, {"5.9.0", false}, {"5", false}, {"", false}, {"x.y", false},
      {"5.x", false},
  };
  for (const Case &c : cases) EXPECT_EQ(compat_libproc::kernelThreadsNeverExec(c.release), c.neverExec) << c.release;
}
