// Which processes of a snapshot the sweep counts as members of the provider tree.
#include <unistd.h>

#include "sweep_fixture.h"

namespace {

using namespace sweep_testing;
using compat::testing::query;

class SweepClassification : public SweepTest {};

TEST_F(SweepClassification, ChildOfTheLeaderIsAMemberWithEverythingBelowIt) {
  // The child called setsid and changed its user; that changes nothing.
  test_process child = process(200, leader_pid);
  child.uid = 65534;
  test_process grandchild = in_session(process(201, 200), 200, 200);
  grandchild.uid = 65534;
  serve({child, grandchild, process(202, 201)});
  auto result = classify();
  EXPECT_EQ(result.of(200), class_member);
  EXPECT_EQ(result.of(201), class_member);
  EXPECT_EQ(result.of(202), class_member);
  EXPECT_FALSE(result.member(leader_pid));
  EXPECT_FALSE(result.member(50));
  EXPECT_FALSE(result.outcome.incomplete);
  EXPECT_FALSE(result.outcome.rescanned);
}

TEST_F(SweepClassification, TheWatcherIsNeverAMember) {
  serve({in_session(process(200, leader_pid), leader_pid, leader_pid)});
  auto result = classify();
  EXPECT_EQ(result.of(200), class_member);
  EXPECT_EQ(result.of(getpid()), class_undecided);
}

TEST_F(SweepClassification, OrphanInTheLeadersSessionIsAMemberOnceConfirmed) {
  serve({in_session(process(300, 1), leader_pid, 300), process(301, 300)});
  auto result = classify();
  EXPECT_EQ(result.of(300), class_member);
  EXPECT_EQ(result.of(301), class_member);
  EXPECT_FALSE(result.outcome.incomplete);
}

TEST_F(SweepClassification, OrphanWhoseIdentityFailsIsRejectedAndTheSweepIncomplete) {
  // The pid is taken by a younger process once the snapshot has been read.
  serve({in_session(process(300, 1), leader_pid, 300), process(301, 300)});
  static test_process younger;
  younger = in_session(process(300, 1, 99999), leader_pid, 300);
  compat::testing::before_call(
      3, [](void *) { compat::testing::put_process(younger); }, nullptr);
  auto result = classify();
  EXPECT_EQ(result.of(300), class_undecided);
  EXPECT_EQ(result.of(301), class_undecided);
  EXPECT_TRUE(result.outcome.incomplete);
}

TEST_F(SweepClassification, DaemonInASessionOfALiveMemberIsAMember) {
  test_process member = process(200, leader_pid);  // called setsid: session 200
  test_process daemon = in_session(process(400, 1), 200, 400);
  serve({member, daemon, process(401, 400)});
  auto result = classify();
  EXPECT_EQ(result.of(400), class_member);
  EXPECT_EQ(result.of(401), class_member);
}

TEST_F(SweepClassification, DaemonOfAGoneSessionLeaderIsTiedOnlyByTheTag) {
  test_process daemon = in_session(process(400, 1), 200, 400);
  serve({daemon});
  EXPECT_EQ(classify().of(400), class_undecided);

  daemon.environment = {"PATH=/bin", tag};
  serve({daemon, process(401, 400)});
  identity_set_release(&context.untagged);
  auto result = classify();
  EXPECT_EQ(result.of(400), class_tagged);
  EXPECT_EQ(result.of(401), class_tagged);
}

TEST_F(SweepClassification, OrphanOlderThanTheLeaderIsNeverAMember) {
  test_process older = in_session(process(500, 1, -5), leader_pid, 500);
  older.environment = {tag};
  serve({older});
  EXPECT_EQ(classify().of(500), class_undecided);
  // The start-time test comes before the environment is read.
  EXPECT_EQ(compat::testing::counts().procargs2, 0u);
}

TEST_F(SweepClassification, OrphanOfAnotherUserIsNeverAMemberBySessionOrTag) {
  test_process stranger = in_session(process(500, 1), leader_pid, 500);
  stranger.uid = geteuid() + 1;
  stranger.environment = {tag};
  serve({stranger});
  EXPECT_EQ(classify().of(500), class_undecided);
  EXPECT_EQ(compat::testing::counts().procargs2, 0u);
}

TEST_F(SweepClassification, OnlyTheExactTagOfThisTreeMatches) {
  struct {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool member;
  } cases[] = {
      {{}, {"PATH=/bin", tag}, true},
      {{}, {tag, "HOME=/"}, true},
      {{}, {other_tag}, false},
      {{}, {std::string(tag) + "0"}, false},
      {{}, {std::string(tag).substr(0, 40)}, false},
      // Only the tree's environment carries the random tag: anywhere after the
      // path it ties the process to the tree, among the arguments too.
      {{tag}, {"PATH=/bin"}, true},
      {{"", "hold"}, {tag, "PATH=/bin"}, true},  // an empty argv[0]
      {{}, {"PATH=/bin", "", tag}, true},
      {{std::string(tag) + "0"}, {"PATH=/bin"}, false},
  };
  for (auto &c : cases) {
    test_process candidate = process(600, 1);
    candidate.arguments = c.arguments;
    candidate.environment = c.environment;
    serve({candidate});
    identity_set_release(&context.untagged);
    EXPECT_EQ(classify().member(600), c.member) << c.environment.back();
  }
}

TEST_F(SweepClassification, UnreadableEnvironmentMakesTheSweepIncomplete) {
  test_process candidate = process(600, 1);
  candidate.procargs_errno = EINVAL;
  serve({candidate});
  auto result = classify();
  EXPECT_EQ(result.of(600), class_undecided);
  EXPECT_TRUE(result.outcome.incomplete);
  EXPECT_EQ(context.untagged.count, 0u);
}

// A candidate that ends between the snapshot and the scan of its environment
// says nothing about the tree: its row leaves the pass, and the sweep stays
// complete. (A live process whose environment cannot be read keeps the sweep
// incomplete, above.)
TEST_F(SweepClassification, CandidateThatEndsBeforeItsTagScanIsDropped) {
  static test_process now;
  struct Case {
    const char *name;
    bool remove;
    bool zombie;
    int64_t new_start;
  } cases[] = {
      {"gone", true, false, 0},
      {"a zombie", false, true, 10},
      {"its pid taken by an unreadable process", false, false, 99999},
  };
  for (const Case &c : cases) {
    compat::testing::reset();
    identity_set_release(&context.untagged);
    serve({process(600, 1)});
    now = process(600, 1, c.new_start);
    now.zombie = c.zombie;
    now.procargs_errno = EINVAL;
    // The size question and the fetch, then the scan.
    compat::testing::before_call(
        3,
        c.remove ? [](void *) { compat::testing::remove_process(600); }
                 : [](void *) { compat::testing::put_process(now); },
        nullptr);
    auto result = classify();
    EXPECT_EQ(compat::testing::counts().procargs2, 1u) << c.name;
    EXPECT_EQ(result.of(600), class_undecided) << c.name;
    EXPECT_FALSE(result.outcome.incomplete) << c.name;
    EXPECT_EQ(context.untagged.count, 0u) << c.name;
  }
}

// A live candidate whose environment is unreadable for a moment (it was caught
// executing a new program) is scanned again, up to nine scans in all. The
// scan that finds no tag gives the size of the exec mark: no size question.
TEST_F(SweepClassification, AScanThatFailsIsTriedAgainAFewTimes) {
  struct Case {
    int failures;
    uint64_t scans;
    bool incomplete;
  } cases[] = {{1, 2, false}, {8, 9, false}, {9, 9, true}};
  for (const Case &c : cases) {
    compat::testing::reset();
    identity_set_release(&context.untagged);
    serve({process(600, 1)});
    compat::testing::fail_next(query::procargs2, EINVAL, c.failures);
    auto result = classify();
    EXPECT_EQ(compat::testing::counts().procargs2, c.scans) << c.failures;
    EXPECT_EQ(result.outcome.incomplete, c.incomplete) << c.failures;
    EXPECT_EQ(context.untagged.count, c.incomplete ? 0u : 1u) << c.failures;
  }
}

// A candidate whose session cannot be read may be a member of the leader's
// session: when it has ended meanwhile, the sweep is incomplete; when it
// lives, only its tag can tie it to the tree.
TEST_F(SweepClassification, CandidateWithoutASessionIsIncompleteOnlyWhenItEnded) {
  for (bool ends : {true, false}) {
    compat::testing::reset();
    identity_set_release(&context.untagged);
    test_process candidate = process(600, 1);
    candidate.sid = 0;  // getsid answers 0 for it
    serve({candidate});
    // The size question and the fetch, then the query about the candidate.
    if (ends) {
      compat::testing::before_call(
          3, [](void *) { compat::testing::remove_process(600); }, nullptr);
    }
    auto result = classify();
    EXPECT_EQ(result.of(600), class_undecided) << ends;
    EXPECT_EQ(result.outcome.incomplete, ends) << ends;
    // Living, it is scanned once; the scan's length marks its exec.
    EXPECT_EQ(compat::testing::counts().procargs2, ends ? 0u : 1u) << ends;
  }
}

TEST_F(SweepClassification, MemberThatChangesBeforeVerificationForcesARescan) {
  serve({process(200, leader_pid), process(201, 200)});
  // After the size question and the fetch, the child exits.
  compat::testing::before_call(
      3, [](void *) { compat::testing::remove_process(200); }, nullptr);
  auto result = classify();
  EXPECT_TRUE(result.outcome.rescanned);
  EXPECT_EQ(result.of(200), class_undecided);
  EXPECT_EQ(result.of(201), class_undecided);
}

// A member whose parent changed after the snapshot (its parent exited and it
// went to pid 1) no longer stands where the pass put it: the pass runs again.
TEST_F(SweepClassification, MemberWhoseParentChangedForcesARescan) {
  serve({process(200, leader_pid), process(201, 200)});
  compat::testing::before_call(
      3, [](void *) { compat::testing::put_process(process(201, 1)); }, nullptr);
  auto result = classify();
  EXPECT_TRUE(result.outcome.rescanned);
  EXPECT_EQ(result.of(200), class_member);
  EXPECT_EQ(result.of(201), class_undecided);
}

TEST_F(SweepClassification, LosingTheLeaderForcesARescanWithoutIt) {
  serve({process(200, leader_pid)});
  compat::testing::before_call(
      3, [](void *) { compat::testing::remove_process(leader_pid); }, nullptr);
  auto result = classify();
  EXPECT_TRUE(result.outcome.rescanned);
  EXPECT_EQ(result.of(200), class_undecided);
}

TEST_F(SweepClassification, ParentCycleGivesNoRoot) {
  serve({process(700, 701), process(701, 700), process(702, 700),
         in_session(process(300, 1), leader_pid, 300)});
  auto result = classify();
  EXPECT_EQ(result.of(700), class_undecided);
  EXPECT_EQ(result.of(701), class_undecided);
  EXPECT_EQ(result.of(702), class_undecided);
  EXPECT_EQ(result.of(300), class_member);
}

// Each of the two is scanned once, its exec mark taken from the scan's length;
// a later sweep only asks the size (the size question of KERN_PROCARGS2), and
// the mark holds. The two areas differ in length by 5 bytes, so at least one
// is not a whole number of words: the scan's length is rounded as the size is.
TEST_F(SweepClassification, KnownUntaggedCandidateIsNotReadAgain) {
  test_process other = process(601, 1);
  other.environment.push_back("A=12");
  serve({process(600, 1), other});
  classify();
  EXPECT_EQ(compat::testing::counts().procargs2, 2u);
  EXPECT_EQ(context.untagged.count, 2u);
  EXPECT_EQ(context.untagged.sorted_count, 2u);
  classify();
  EXPECT_EQ(compat::testing::counts().procargs2, 4u);
  EXPECT_EQ(context.untagged.count, 2u);
}

// A zombie under launchd is never a member; when it is a candidate in the
// tree's sessions, or its session cannot be read, it may be all the snapshot
// holds of a member that forked and exited while the table was read, so the
// sweep cannot count as complete. A zombie in another session says nothing.
TEST_F(SweepClassification, ZombieRootIsNoMemberAndInTheTreesSessionsProvesNothingGone) {
  struct Case {
    const char *name;
    uid_t uid;
    int64_t started_after_leader;
    pid_t sid;
    bool incomplete;
  } cases[] = {
      {"our user, younger than the leader", geteuid(), 300, leader_pid, true},
      {"our user, as old as the leader", geteuid(), 0, leader_pid, true},
      {"our user, in a session of a live member", geteuid(), 300, 200, true},
      {"our user, its session unreadable", geteuid(), 300, 0, true},
      {"our user, in a session of its own", geteuid(), 300, 300, false},
      {"our user, older than the leader", geteuid(), -300, leader_pid, false},
      {"another user", geteuid() + 1, 300, leader_pid, false},
  };
  for (const Case &c : cases) {
    identity_set_release(&context.earlier_zombies);
    test_process zombie = in_session(process(300, 1, c.started_after_leader), c.sid, 300);
    zombie.zombie = true;
    zombie.uid = c.uid;
    // A member that called setsid: session 200.
    serve({zombie, in_session(process(200, leader_pid), 200, 200)});
    auto result = classify();
    EXPECT_EQ(result.of(300), class_undecided) << c.name;
    EXPECT_EQ(result.outcome.incomplete, c.incomplete) << c.name;
  }
}

// A zombie that was one already in the last sweep's snapshot had ended before
// that snapshot read it: what it started is in this snapshot, so it no longer
// keeps the sweep from being complete.
TEST_F(SweepClassification, AZombieFromAnEarlierSnapshotHidesNothing) {
  for (pid_t sid : {leader_pid, pid_t{0}}) {
    identity_set_release(&context.earlier_zombies);
    test_process zombie = in_session(process(300, 1), sid, 300);
    zombie.zombie = true;
    serve({zombie});
    EXPECT_TRUE(classify().outcome.incomplete) << sid;
    EXPECT_FALSE(classify().outcome.incomplete) << sid;
    // Another process that took the pid and became a zombie is new again.
    test_process later = in_session(process(300, 1, 500), sid, 300);
    later.zombie = true;
    serve({later});
    EXPECT_TRUE(classify().outcome.incomplete) << sid;
  }
}

// A zombie whose session can no longer be read takes the session of a live
// member of its process group.
TEST_F(SweepClassification, AZombieWithoutASessionTakesItsGroupsSession) {
  struct Case {
    const char *name;
    pid_t member_sid;  // 0: the group has no other member
    bool incomplete;
  } cases[] = {
      {"its group in a session of its own", 310, false},
      {"its group in the leader's session", leader_pid, true},
      {"no other member in its group", 0, true},
  };
  for (const Case &c : cases) {
    identity_set_release(&context.earlier_zombies);
    test_process zombie = in_session(process(300, 1), 0, 310);
    zombie.zombie = true;
    std::vector<test_process> extra = {zombie};
    if (c.member_sid != 0) extra.push_back(in_session(process(310, 1, -50), c.member_sid, 310));
    serve(extra);
    EXPECT_EQ(classify().outcome.incomplete, c.incomplete) << c.name;
  }
}

TEST_F(SweepClassification, AZombieChildOfTheLiveLeaderLeavesTheSweepComplete) {
  test_process zombie = process(300, leader_pid);
  zombie.zombie = true;
  serve({zombie});
  EXPECT_FALSE(classify().outcome.incomplete);
}

TEST_F(SweepClassification, WithTheLeaderGoneItsOrphansNeedSessionOrTag) {
  // The leader exited: its former children are under launchd now.
  std::vector<test_process> table = base_tree();
  table.erase(table.begin() + 1);
  table.push_back(in_session(process(200, 1), leader_pid, 200));
  table.push_back(process(201, 1));
  compat::testing::use_table(table);
  auto result = classify();
  EXPECT_EQ(result.of(200), class_member);
  EXPECT_EQ(result.of(201), class_undecided);
}

// Tag evidence that cannot be had, and what it does to the sweep: a tagged
// candidate that ends between its scan and its identity check, no argument
// buffer (KERN_ARGMAX unreadable or not positive), an area longer than the
// buffer (its start is cut off: the tag found in the tail counts, its absence
// proves nothing).
TEST_F(SweepClassification, TagEvidenceThatCannotBeHadLeavesTheSweepIncomplete) {
  struct Case {
    const char *name;
    bool tagged;
    int argmax;      // 0: the live answer
    bool argmax_fails;
    bool ends_after_scan;
    bool member;
    bool incomplete;
  } cases[] = {
      {"tagged, ends before its identity check", true, 0, false, true, false, true},
      {"KERN_ARGMAX not positive", false, -1, false, false, false, true},
      {"KERN_ARGMAX unreadable", true, 0, true, false, false, true},
      {"an area longer than the buffer, no tag in its tail", false, 4088, false, false, false, true},
      {"an area longer than the buffer, the tag in its tail", true, 4088, false, false, true, false},
  };
  for (const Case &c : cases) {
    compat::testing::reset();
    sweep_tag_buffer_release();
    identity_set_release(&context.untagged);
    test_process candidate = process(600, 1);
    // The kernel zeroes the last round_page(size) - size bytes of a cut
    // answer: an entry after the tag takes them.
    candidate.environment = {"PATH=/bin", "FILL=" + std::string(5000, 'x')};
    if (c.tagged) candidate.environment.push_back(tag);
    candidate.environment.push_back("LAST=0123456789");
    serve({candidate});
    if (c.argmax != 0) compat::testing::set_argmax(c.argmax);
    if (c.argmax_fails) compat::testing::fail_next(query::argmax, EPERM, 100);
    // The size question and the fetch, KERN_ARGMAX, the scan, then the
    // identity check.
    if (c.ends_after_scan) {
      compat::testing::before_call(
          5, [](void *) { compat::testing::remove_process(600); }, nullptr);
    }
    auto result = classify();
    EXPECT_EQ(result.member(600), c.member) << c.name;
    EXPECT_EQ(result.outcome.incomplete, c.incomplete) << c.name;
  }
}

// A process read without the tag in session 700 that has ended before its
// session could be read again: no member when it ended unless session 700
// (or its own pid's) is the tree's now, so its end hides nothing; a process
// never read before, or one whose old session now holds a live member, may
// have hidden a successor the table missed.
TEST_F(SweepClassification, AnEndedProcessReadWithoutTheTagHidesNothingOutsideTheTreesSessions) {
  struct Case {
    const char *name;
    bool read_before;
    bool member_in_its_session;
    bool incomplete;
  } cases[] = {
      {"read before, its session not the tree's", true, false, false},
      {"never read", false, false, true},
      {"read before, a tagged member in its session now", true, true, true},
  };
  for (const Case &c : cases) {
    compat::testing::reset();
    identity_set_release(&context.untagged);
    identity_set_release(&context.earlier_zombies);
    test_process lone = in_session(process(600, 1), 700, 600);
    if (c.read_before) {
      serve({lone});
      classify();
      ASSERT_EQ(context.untagged.count, 1u) << c.name;
    }
    test_process ended = lone;
    ended.zombie = true;
    ended.sid = 0;  // its session can no longer be read
    std::vector<test_process> now = {ended};
    test_process tagged = in_session(process(610, 1), 700, 610);
    tagged.environment.push_back(tag);
    if (c.member_in_its_session) now.push_back(tagged);
    serve(now);
    auto result = classify();
    EXPECT_EQ(result.outcome.incomplete, c.incomplete) << c.name;
  }
}

TEST_F(SweepClassification, SnapshotFailuresEndTheSweep) {
  serve({process(200, leader_pid)});
  compat::testing::fail_next(query::proc_all_fetch, ENOMEM, 3);
  EXPECT_TRUE(classify().member(200));
  EXPECT_EQ(compat::testing::counts().proc_all_fetch, 4u);

  sweep_snapshot snapshot;
  sweep_outcome outcome;
  compat::testing::fail_next(query::proc_all_fetch, ENOMEM, 4);
  EXPECT_EQ(classify_tree(&context, &snapshot, &outcome), -1);
  compat::testing::fail_next(query::proc_all_fetch, EPERM, 1);
  EXPECT_EQ(classify_tree(&context, &snapshot, &outcome), -1);
  compat::testing::fail_next(query::proc_all_size, EPERM, 1);
  EXPECT_EQ(classify_tree(&context, &snapshot, &outcome), -1);
}

}  // namespace
