#include "sample.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "compat/libproc_testing.h"

class Sample : public ::testing::Test {
 protected:
  void SetUp() override { compat_libproc_testing::setControls({}); }
};

TEST_F(Sample, LinesAreThePidASpaceAndTheFullFootprint) {
  std::string output;
  appendSampleLine(output, 1, 0);
  appendSampleLine(output, 2147483647, 18446744073709551615u);
  EXPECT_EQ(output, "1 0\n2147483647 18446744073709551615\n");
}

TEST_F(Sample, ThisProcessIsSampledAndPidZeroNever) {
  compat_libproc_testing::Controls controls;
  controls.footprints.emplace_back(getpid(), 4294967296u + 7);
  controls.footprints.emplace_back(0, 77);  // the kernel task readable, as root on a Mac
  compat_libproc_testing::setControls(controls);
  std::vector<int32_t> listed = listedProcesses();
  ASSERT_FALSE(listed.empty());
  EXPECT_NE(std::find(listed.begin(), listed.end(), 0), listed.end());
  // A line feed before the output, so that the first line is found like any
  // other (run as a user other than root, this process may be the first).
  std::string output = "\n" + takeSample();
  EXPECT_NE(output.find("\n" + std::to_string(getpid()) + " 4294967303\n"), std::string::npos);
  EXPECT_EQ(output.find("\n0 "), std::string::npos);
}

TEST_F(Sample, AFailedListingGivesNoLines) {
  compat_libproc_testing::Controls controls;
  controls.listingFails = true;
  compat_libproc_testing::setControls(controls);
  EXPECT_TRUE(listedProcesses().empty());
  EXPECT_EQ(takeSample(), "");
}

TEST_F(Sample, UnreadableProcessesAreLeftOut) {
  compat_libproc_testing::Controls controls;
  controls.vanished.push_back(getpid());
  compat_libproc_testing::setControls(controls);
  EXPECT_EQ(footprint(getpid()), std::nullopt);
  std::string output = "\n" + takeSample();
  EXPECT_EQ(output.find("\n" + std::to_string(getpid()) + " "), std::string::npos);
}
