// The test controls of compat's process table.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "compat/sysctl.h"
#include "compat/sysctl_testing.h"

namespace {

using compat::testing::query;
using compat::testing::lone_process;
using compat::testing::test_process;

// 1: a record, 0: no process, -1: failure; the record's pid in *answered.
int query_pid(pid_t pid, kinfo_proc *record) {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  // The length goes in as the room available and comes back as the bytes written, so an absent
  // process shows as success with length 0. Any other size gives -2, which matches none of the
  // expected results.
  size_t length = sizeof *record;
  if (sysctl(name, 4, record, &length, nullptr, 0) != 0) return -1;
  return length == sizeof *record ? 1 : length == 0 ? 0 : -2;
}

// Every process, asked as the sweep asks: the size, then a fetch with room for
// processes started in between, again after ENOMEM (other tests run beside us).
std::vector<kinfo_proc> fetch_all() {
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  for (int attempt = 0; attempt < 10; ++attempt) {
    size_t needed = 0;
    if (sysctl(name, 4, nullptr, &needed, nullptr, 0) != 0) return {};
    // The 64 spare records absorb processes started after the size question. If more than that
    // appear, the fetch fails with ENOMEM and the loop asks for the size again.
    std::vector<kinfo_proc> records(needed / sizeof(kinfo_proc) + 64);
    size_t length = records.size() * sizeof(kinfo_proc);
    if (sysctl(name, 4, records.data(), &length, nullptr, 0) == 0) {
      records.resize(length / sizeof(kinfo_proc));
      return records;
    }
    // Only ENOMEM is worth another try. Other errors, like ten tries used up, end in an empty
    // vector.
    if (errno != ENOMEM) return {};
  }
  return {};
}

// The controls are one static object shared by the whole test program. Resetting on both sides
// keeps tables, overlays, hooks, counts and armed faults from leaking into another test, even when
// an ASSERT leaves a test early.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override { compat::testing::reset(); }
  void TearDown() override { compat::testing::reset(); }
};

TEST_F(Controls, ATableReplacesTheLiveSystem) {
  test_process traced = lone_process(30, 20, 3000);
  traced.tracer = 40;
  test_process zombie = lone_process(20, 1, 2000);
  zombie.zombie = true;
  compat::testing::use_table({lone_process(10, 1, 1000), zombie, traced});

  kinfo_proc record;
  ASSERT_EQ(query_pid(30, &record), 1);
  EXPECT_EQ(record.kp_proc.p_pid, 30);
  EXPECT_EQ(record.kp_proc.p_flag & P_TRACED, P_TRACED);
  // For a traced process the tracer (40) takes the place of the parent in e_ppid, and the real
  // parent (20) moves to p_oppid.
  EXPECT_EQ(record.kp_eproc.e_ppid, 40);
  EXPECT_EQ(record.kp_proc.p_oppid, 20);
  // The start of 3000 microseconds splits into 0 whole seconds and 3000 left over.
  EXPECT_EQ(record.kp_proc.p_starttime.tv_sec, 0);
  EXPECT_EQ(record.kp_proc.p_starttime.tv_usec, 3000);
  ASSERT_EQ(query_pid(20, &record), 1);
  EXPECT_EQ(record.kp_proc.p_stat, SZOMB);
  EXPECT_EQ(query_pid(getpid(), &record), 0);  // the live system is not asked

  std::vector<kinfo_proc> all = fetch_all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kp_proc.p_pid, 10);
  EXPECT_EQ(all[2].kp_proc.p_pid, 30);
  EXPECT_EQ(getsid(10), 10);
  // With a table in use, a pid it lacks is decided as absent, so getsid sets ESRCH without asking
  // the kernel.
  EXPECT_EQ(getsid(11), -1);
  EXPECT_EQ(errno, ESRCH);
}

// macOS lists its zombies after the live processes, the one that exited last
// first, whatever their start times; Linux shows no time of exit, so only a
// table gives that order: it is served as written, never sorted again.
TEST_F(Controls, ZombiesComeInTheOrderOfTheTable) {
  std::vector<test_process> table = {lone_process(50, 1, 5000), lone_process(40, 1, 4000)};
  // The starts 1000, 3000, 2000 neither rise nor fall throughout, so sorting by start time or by
  // pid, in either direction, would break the expected order.
  for (auto [pid, start] : {std::pair{10, 1000}, std::pair{30, 3000}, std::pair{20, 2000}}) {
    test_process zombie = lone_process(pid, 1, start);
    zombie.zombie = true;
    table.push_back(zombie);  // 10 exited last, then 30, then 20
  }
  compat::testing::use_table(table);
  std::vector<pid_t> order;
  for (const kinfo_proc &record : fetch_all()) order.push_back(record.kp_proc.p_pid);
  EXPECT_EQ(order, (std::vector<pid_t>{50, 40, 10, 30, 20}));
}

TEST_F(Controls, LargeTablesAreServedWhole) {
  for (int size : {1000, 10000}) {
    std::vector<test_process> table;
    for (int i = 0; i < size; ++i) table.push_back(lone_process(100 + i, 1, i));
    // Each call replaces the previous table with its records and index, so the second size needs
    // no reset in between.
    compat::testing::use_table(table);
    std::vector<kinfo_proc> all = fetch_all();
    ASSERT_EQ(all.size(), static_cast<size_t>(size));
    EXPECT_EQ(all.back().kp_proc.p_pid, 100 + size - 1);
  }
}

TEST_F(Controls, PutAndRemoveOverlayTheLiveSystem) {
  // Without a table this goes to the overlay: the listing drops the live record of this pid and
  // appends the placed one.
  compat::testing::put_process(lone_process(getpid(), 1, 42));
  kinfo_proc record;
  ASSERT_EQ(query_pid(getpid(), &record), 1);
  EXPECT_EQ(record.kp_proc.p_starttime.tv_usec, 42);
  // Removal stores an empty overlay entry instead of erasing one. That entry is what hides the
  // live parent from both the single query and the listing.
  compat::testing::remove_process(getppid());
  EXPECT_EQ(query_pid(getppid(), &record), 0);
  bool saw_parent = false, saw_self = false;
  for (const kinfo_proc &r : fetch_all()) {
    saw_parent |= r.kp_proc.p_pid == getppid();
    if (r.kp_proc.p_pid == getpid()) saw_self = r.kp_proc.p_starttime.tv_usec == 42;
  }
  EXPECT_FALSE(saw_parent);
  EXPECT_TRUE(saw_self);
  compat::testing::reset();
  ASSERT_EQ(query_pid(getppid(), &record), 1);
}

TEST_F(Controls, ChosenCallsFailOnTheirNextUse) {
  compat::testing::use_table({lone_process(10, 1, 1000)});
  // Only the fetch is armed, for two calls; the third is answered from the table.
  compat::testing::fail_next(query::proc_all_fetch, ENOMEM, 2);
  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  // Four records are ample for a table of one, so ENOMEM here can only come from the armed
  // failure.
  std::vector<kinfo_proc> records(4);
  for (int attempt = 0; attempt < 3; ++attempt) {
    size_t length = records.size() * sizeof(kinfo_proc);
    int result = sysctl(name, 4, records.data(), &length, nullptr, 0);
    if (attempt < 2) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, ENOMEM);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(length, sizeof(kinfo_proc));
    }
  }
  compat::testing::fail_next(query::proc_pid, EIO);
  kinfo_proc record;
  EXPECT_EQ(query_pid(10, &record), -1);
  EXPECT_EQ(query_pid(10, &record), 1);
  compat::testing::call_counts counts = compat::testing::counts();
  // A call is counted before its failure is applied: two failed fetches and one served make 3, one
  // failed and one served pid query make 2.
  EXPECT_EQ(counts.proc_all_fetch, 3u);
  EXPECT_EQ(counts.proc_pid, 2u);
}

TEST_F(Controls, ARecordCanCarryAnotherPid) {
  compat::testing::use_table({lone_process(10, 1, 1000)});
  // The substitution is used up by the first answered query for pid 10, so the second shows the
  // real pid again.
  compat::testing::answer_next_with_pid(10, 11);
  kinfo_proc record;
  ASSERT_EQ(query_pid(10, &record), 1);
  EXPECT_EQ(record.kp_proc.p_pid, 11);
  ASSERT_EQ(query_pid(10, &record), 1);
  EXPECT_EQ(record.kp_proc.p_pid, 10);
}

TEST_F(Controls, APidIsReusedBetweenTwoQueries) {
  compat::testing::use_table({lone_process(10, 1, 1000)});
  // The count drops after a query has been answered. With 1, the first query still sees the old
  // start of 1000, and the replacement is in place for the second.
  compat::testing::reuse_pid_after(1, lone_process(10, 1, 9000));
  kinfo_proc record;
  ASSERT_EQ(query_pid(10, &record), 1);
  EXPECT_EQ(record.kp_proc.p_starttime.tv_usec, 1000);
  ASSERT_EQ(query_pid(10, &record), 1);
  EXPECT_EQ(record.kp_proc.p_starttime.tv_usec, 9000);
}

TEST_F(Controls, ArgumentsComeFromTheTable) {
  test_process p = lone_process(10, 1, 1000);
  p.exec_path = "/usr/bin/provider";
  p.arguments = {"provider", "--serve"};
  p.environment = {"TESK_PROVIDER_TREE=0123", "HOME=/"};
  test_process refused = lone_process(11, 1, 1000);
  refused.procargs_errno = EPERM;
  compat::testing::use_table({p, refused});
  std::vector<char> buffer(4096);
  size_t length = buffer.size();
  int name[] = {CTL_KERN, KERN_PROCARGS2, 10};
  ASSERT_EQ(sysctl(name, 3, buffer.data(), &length, nullptr, 0), 0);
  int argc = 0;
  // The argument count leads the area as a plain int; memcpy reads it without relying on the
  // alignment of the char buffer.
  memcpy(&argc, buffer.data(), sizeof argc);
  EXPECT_EQ(argc, 2);
  std::string data(buffer.data(), length);
  // The explicit length keeps the embedded NULs, at which a plain C string would end. The 47 bytes
  // are 9 + 8 + 24 for the first three strings with their NULs and 6 for "HOME=/" without its own.
  EXPECT_NE(data.find(std::string("provider\0--serve\0TESK_PROVIDER_TREE=0123\0HOME=/\0", 47)),
            std::string::npos);
  name[2] = 11;
  // The successful call above changed length to the size of its answer, so the full room has to be
  // stated again.
  length = buffer.size();
  EXPECT_EQ(sysctl(name, 3, buffer.data(), &length, nullptr, 0), -1);
  EXPECT_EQ(errno, EPERM);
  name[2] = 12;
  EXPECT_EQ(sysctl(name, 3, buffer.data(), &length, nullptr, 0), -1);
  // An absent pid is an error for this query, whereas KERN_PROC_PID reports it as success with
  // length 0.
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Controls, AnActionRunsBeforeAChosenCall) {
  compat::testing::use_table({lone_process(10, 1, 1000)});
  // The 2 counts from the calls made so far, over queries of every kind. The hook runs before the
  // second query is answered, so that query already finds pid 10 gone. The action is a plain
  // function pointer, so the lambda cannot capture anything.
  compat::testing::before_call(
      2, [](void *) { compat::testing::remove_process(10); }, nullptr);
  kinfo_proc record;
  EXPECT_EQ(query_pid(10, &record), 1);
  EXPECT_EQ(query_pid(10, &record), 0);
  // A value other than 0 overrides the live answer; 0 would bring the live one back.
  compat::testing::set_argmax(1234);
  int value = 0;
  size_t length = sizeof value;
  int name[] = {CTL_KERN, KERN_ARGMAX};
  ASSERT_EQ(sysctl(name, 2, &value, &length, nullptr, 0), 0);
  EXPECT_EQ(value, 1234);
}

}  // namespace
