// The delivery step: which members get which signal through their tokens, what
// `known` and `termed` remember, and the sweep's result.
#include <signal.h>

#include "sweep.h"
#include "sweep_fixture.h"

namespace {

using namespace sweep_testing;
using compat::testing::query;

class Delivery : public SweepTest {
 protected:
  // The signals recorded for one pid, in order.
  std::vector<int> signals_to(pid_t pid) {
    std::vector<int> sent;
    for (auto &s : signals()) {
      if (s.pid == pid) sent.push_back(s.signal);
    }
    return sent;
  }
  // A member outside the leader's group: a child of the leader in its own group.
  static test_process outside_member(pid_t pid = 200) {
    return in_session(process(pid, leader_pid), leader_pid, pid);
  }
  // A member inside the leader's group.
  static test_process group_member(pid_t pid = 210) {
    return in_session(process(pid, leader_pid), leader_pid, leader_pid);
  }
};

TEST_F(Delivery, OneSigtermPerIdentityThenSigkillEverySweep) {
  serve({outside_member()});
  EXPECT_EQ(sweep_tree(&context, SIGTERM), 1);
  EXPECT_EQ(sweep_tree(&context, SIGTERM), 1);  // still alive: it ignores SIGTERM
  EXPECT_EQ(signals_to(200), std::vector<int>({SIGTERM}));
  EXPECT_TRUE(identity_contains(&context.termed, 200, leader_start + 10));
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  EXPECT_EQ(signals_to(200), std::vector<int>({SIGTERM, SIGKILL, SIGKILL}));
}

TEST_F(Delivery, ShortcutRepeatsSigkillToLiveMembers) {
  serve({outside_member()});
  ASSERT_EQ(sweep_tree(&context, SIGKILL), 1);
  process_row row{};
  row.pid = 200;
  row.start_us = leader_start + 10;
  EXPECT_EQ(deliver_to_known(&context, &row, SIGKILL), 1);
  EXPECT_EQ(signals_to(200), std::vector<int>({SIGKILL, SIGKILL}));
}

TEST_F(Delivery, SignalZeroOnlyCountsLiveMembers) {
  serve({outside_member(), outside_member(201), group_member()});
  EXPECT_EQ(sweep_tree(&context, 0), 2);
  EXPECT_TRUE(signals().empty());
  EXPECT_EQ(context.known.count, 3u);
}

TEST_F(Delivery, PidReusedBeforeTheTokenIsNeverSignalled) {
  serve({outside_member()});
  compat::testing::reuse_pid_at_token(process(200, 1, 5000));
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_incomplete);
  EXPECT_TRUE(signals().empty());
  EXPECT_EQ(context.known.count, 0u);
}

TEST_F(Delivery, LeadersGroupIsLeftToTheGroupSignal) {
  serve({group_member()});
  context.terming = 1;
  EXPECT_EQ(sweep_tree(&context, SIGTERM), sweep_none_left);
  context.terming = 0;
  EXPECT_TRUE(signals().empty());
  EXPECT_TRUE(identity_contains(&context.termed, 210, leader_start + 10));
  ASSERT_NE(identity_find(&context.known, 210, leader_start + 10), nullptr);
  process_row row{};
  row.pid = 210;
  row.start_us = leader_start + 10;
  EXPECT_EQ(deliver_to_known(&context, &row, SIGKILL), 1);
  EXPECT_TRUE(signals().empty());
  // Once it leaves the group, it is signalled like any other member.
  compat::testing::put_process(outside_member(210));
  EXPECT_EQ(deliver_to_known(&context, &row, SIGKILL), 1);
  EXPECT_EQ(signals_to(210), std::vector<int>({SIGKILL}));
}

TEST_F(Delivery, RememberedMemberIsSignalledAfterItLeftTheStructure) {
  serve({outside_member()});
  ASSERT_EQ(sweep_tree(&context, SIGTERM), 1);
  // Its parent chain now ends at a process older than the leader, and it has
  // no session of the tree and no tag.
  test_process escaped = process(200, 50);
  compat::testing::put_process(escaped);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  EXPECT_EQ(signals_to(200), std::vector<int>({SIGTERM, SIGKILL}));
  EXPECT_EQ(identity_find(&context.known, 200, leader_start + 10)->value, context.generation - 1);
}

// A remembered member that has ended is dropped, and the sweep that dropped it
// is incomplete: a child it forked may have ended before its record was read
// and a grandchild come after the table was collected. Only a later sweep
// that drops nothing can read the tree gone.
TEST_F(Delivery, RememberedMemberThatEndedLeavesItsSweepIncompleteAndTheNextReadsGone) {
  serve({outside_member()});
  ASSERT_EQ(sweep_tree(&context, SIGTERM), 1);
  compat::testing::remove_process(200);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_incomplete);
  EXPECT_EQ(context.known.count, 0u);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_none_left);
}

void remove_member(void *) { compat::testing::remove_process(200); }

// A remembered member that ends while the sweep runs may have started children
// that the snapshot missed: it is dropped, and the sweep is incomplete.
TEST_F(Delivery, RememberedMemberThatEndsDuringTheSweepLeavesItIncomplete) {
  serve({outside_member()});
  ASSERT_EQ(sweep_tree(&context, SIGTERM), 1);
  // Its parent exited and it has no evidence left: only `known` reaches it.
  test_process orphan = process(200, 1);
  compat::testing::put_process(orphan);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  // The calls of the next sweep: the query about the remembered member, the
  // size question and the fetch of the snapshot, then its tag scan.
  compat::testing::before_call(4, remove_member, nullptr);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_incomplete);
  EXPECT_EQ(context.known.count, 0u);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_none_left);
}

TEST_F(Delivery, RememberedEntriesStayOrGoByWhatThePidNowShows) {
  struct {
    const char *what;
    bool remove;
    int64_t new_start;  // 0: unchanged
    bool zombie;
    int query_errno;    // the query about it fails
    bool kept;
    int result;
  } cases[] = {
      {"gone", true, 0, false, 0, false, sweep_incomplete},
      {"reused", false, 777, false, 0, false, sweep_incomplete},
      // Its zombie in the snapshot is a member that ended while the table was
      // read: the pass is classified again without it, and cannot prove much.
      {"zombie", false, 0, true, 0, false, sweep_incomplete},
      {"unreadable", true, 0, false, EIO, true, sweep_incomplete},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    identity_set_release(&context.known);
    serve({outside_member()});
    ASSERT_EQ(sweep_tree(&context, SIGKILL), 1);
    if (c.remove) compat::testing::remove_process(200);
    if (c.new_start != 0 || c.zombie) {
      test_process now = outside_member();
      if (c.new_start != 0) {
        now = process(200, 50, c.new_start);  // an unrelated process took the pid
      }
      now.zombie = c.zombie;
      compat::testing::put_process(now);
    }
    // Every process query fails: nothing can tell whether the entry is gone.
    if (c.query_errno != 0) compat::testing::fail_next(query::proc_pid, c.query_errno, 1000);
    EXPECT_EQ(sweep_tree(&context, SIGKILL), c.result);
    EXPECT_EQ(context.known.count, c.kept ? 1u : 0u);
  }
}

TEST_F(Delivery, MemberWithoutTokenCountsAsAliveButIsNotSignalled) {
  serve({outside_member()});
  compat::testing::refuse_token_for(200);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  EXPECT_TRUE(signals().empty());
}

TEST_F(Delivery, NoSignallingByTokenReadsNothing) {
  serve({outside_member()});
  compat::testing::set_token_signalling_available(false);
  EXPECT_EQ(sweep_tree(&context, SIGTERM), sweep_unavailable);
  EXPECT_EQ(compat::testing::counts().proc_all_size, 0u);
  // deliver_to_member still counts a live process that it cannot signal.
  process_row row{};
  row.pid = 200;
  row.start_us = leader_start + 10;
  EXPECT_EQ(deliver_to_member(&context, &row, SIGKILL), 1);
  EXPECT_TRUE(signals().empty());
}

// Without a signal nothing is delivered before the verification, which finds
// 200 gone: the rescan leaves 201 outside the tree, and the sweep incomplete.
TEST_F(Delivery, EmptyTreeIsGoneAndARescanKeepsItFromReadingGone) {
  serve({});
  EXPECT_EQ(sweep_tree(&context, SIGTERM), sweep_none_left);
  serve({process(200, leader_pid), process(201, 200)});
  compat::testing::before_call(
      3, [](void *) { compat::testing::remove_process(200); }, nullptr);
  EXPECT_EQ(sweep_tree(&context, 0), sweep_incomplete);
}

// With a signal, the members are signalled as soon as the cheap rules found
// them: 200 is gone by then, 201 gets its SIGTERM and counts, and the rescan
// that follows does not undo that.
TEST_F(Delivery, AMemberSignalledBeforeTheRescanCounts) {
  serve({process(200, leader_pid), process(201, 200)});
  compat::testing::before_call(
      3, [](void *) { compat::testing::remove_process(200); }, nullptr);
  EXPECT_EQ(sweep_tree(&context, SIGTERM), 1);
  EXPECT_TRUE(signals_to(200).empty());
  EXPECT_EQ(signals_to(201), std::vector<int>({SIGTERM}));
  EXPECT_TRUE(identity_contains(&context.known, 201, leader_start + 10));
}

// Removes pid 200 before the first sysctl call after the first KERN_PROCARGS2
// read, re-arming itself until then: a member that re-forks every millisecond
// is gone once the tag rule has read one argument area.
void end_member_once_an_area_is_read(void *) {
  if (compat::testing::counts().procargs2 > 0) {
    compat::testing::remove_process(200);
    return;
  }
  compat::testing::before_call(1, end_member_once_an_area_is_read, nullptr);
}

// The tag rule reads the area of every candidate it has not read before, which
// takes long beside many processes of our user; what the children and session
// rules found is signalled before the first of those reads.
TEST_F(Delivery, MembersFoundWithoutTheTagAreSignalledBeforeAnyAreaIsRead) {
  test_process candidate = process(300, 1);  // under launchd in a session of its own
  serve({outside_member(), candidate});
  compat::testing::before_call(1, end_member_once_an_area_is_read, nullptr);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), 1);
  EXPECT_GT(compat::testing::counts().procargs2, 0u);
  EXPECT_EQ(signals_to(200), std::vector<int>({SIGKILL}));
  EXPECT_TRUE(signals_to(300).empty());
}

TEST_F(Delivery, SweepThatCannotReadTheTableReportsIncomplete) {
  serve({outside_member()});
  compat::testing::fail_next(query::proc_all_size, EPERM);
  EXPECT_EQ(sweep_tree(&context, SIGKILL), sweep_incomplete);
  EXPECT_TRUE(signals().empty());
}

TEST_F(Delivery, GenerationRisesOncePerDeliveryStep) {
  serve({outside_member()});
  sweep_tree(&context, 0);
  sweep_tree(&context, 0);
  EXPECT_EQ(context.generation, 2);
  EXPECT_EQ(identity_find(&context.known, 200, leader_start + 10)->value, 2);
}

}  // namespace
