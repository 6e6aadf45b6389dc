// Every allocation of a sweep, made to fail one at a time: the sweep survives
// each, signals nothing when it gives up, leaks nothing, and the next sweep
// finds the tree as if nothing had happened.
//
// This test program is linked with --wrap for malloc, calloc and realloc, so
// the calls of the sweep's code (and of compat's test services) come here.
#include <signal.h>

#include <cstddef>

#include "sweep.h"
#include "../sweep_fixture.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__real_realloc(void *pointer, size_t size);

namespace {

// -1: no failure armed; otherwise the number of allocations to let through
// before the next one fails.
long allocations_before_failure = -1;
bool failure_happened = false;

bool fail_this_allocation() {
  if (allocations_before_failure < 0) return false;
  if (allocations_before_failure-- > 0) return false;
  failure_happened = true;
  return true;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  return fail_this_allocation() ? nullptr : __real_malloc(size);
}
extern "C" void *__wrap_calloc(size_t count, size_t size) {
  return fail_this_allocation() ? nullptr : __real_calloc(count, size);
}
extern "C" void *__wrap_realloc(void *pointer, size_t size) {
  return fail_this_allocation() ? nullptr : __real_realloc(pointer, size);
}

namespace {

using namespace sweep_testing;

class SweepAllocation : public SweepTest {
 protected:
  // A member outside the leader's group, a tagged orphan that left every
  // session of the tree, and an orphan of ours without the tag.
  void serve_tree() {
    test_process daemon = process(300, 1);
    daemon.environment = {"PATH=/bin", tag};
    test_process stranger = process(310, 1);
    serve({in_session(process(200, leader_pid), leader_pid, 200), daemon, stranger});
  }

  void forget_everything() {
    identity_set_release(&context.termed);
    identity_set_release(&context.untagged);
    identity_set_release(&context.known);
    context.generation = 0;
    sweep_tag_buffer_release();
    sweep_table_buffer_release();
    identity_set_release(&context.earlier_zombies);
    compat::testing::reset_mach();
  }

  // One SIGTERM sweep whose allocation number `k` (from 0) fails. Returns the
  // result, and whether the failure happened at all.
  int sweep_failing_at(long k, bool *happened) {
    allocations_before_failure = k;
    failure_happened = false;
    int result = sweep_tree(&context, SIGTERM);
    allocations_before_failure = -1;
    *happened = failure_happened;
    return result;
  }
};

TEST_F(SweepAllocation, EachFailureIsSurvivedAndTheNextSweepFindsTheTree) {
  serve_tree();
  const int members = 2;  // pid 200 and the tagged daemon
  long failures = 0;
  for (long k = 0;; ++k) {
    forget_everything();
    bool happened = false;
    int result = sweep_failing_at(k, &happened);
    if (!happened) {
      EXPECT_EQ(result, members) << "undisturbed sweep";
      break;
    }
    ++failures;
    SCOPED_TRACE(testing::Message() << "allocation " << k << " failed");
    // Giving up reaches nobody. Going on reaches members only, perhaps not
    // all: a tag scan without its buffer fails, and the tagged daemon waits
    // for the next sweep.
    if (result == sweep_incomplete) {
      EXPECT_TRUE(signals().empty());
    } else {
      EXPECT_GE(result, 1);
      EXPECT_LE(result, members);
    }
    for (auto &sent : signals()) EXPECT_TRUE(sent.pid == 200 || sent.pid == 300) << sent.pid;
    // The sweep after the failure is whole again.
    EXPECT_EQ(sweep_tree(&context, SIGKILL), members);
    ASSERT_LT(k, 10000) << "the sweep never stops allocating";
  }
  EXPECT_GT(failures, 5) << "the snapshot, the pass and the sets all allocate";
}

// A zombie under launchd whose session is read through its group: when the
// memory for that lookup (or anything else) runs out, the sweep gives up or
// stays incomplete; it never reports nothing left on a lookup it could not
// make. Undisturbed, the zombie's group is in another session and the sweep
// is complete.
TEST_F(SweepAllocation, AFailedGroupLookupNeverReadsAsNothingLeft) {
  test_process zombie = in_session(process(410, 1), 0, 410);
  zombie.zombie = true;
  serve({zombie, in_session(process(411, 1), 399, 410)});
  long incomplete = 0;
  for (long k = 0;; ++k) {
    forget_everything();
    bool happened = false;
    int result = sweep_failing_at(k, &happened);
    if (!happened) {
      EXPECT_EQ(result, sweep_none_left) << "undisturbed sweep";
      break;
    }
    EXPECT_TRUE(result == sweep_incomplete || result == sweep_none_left) << k;
    if (result == sweep_incomplete) ++incomplete;
    EXPECT_TRUE(signals().empty());
    ASSERT_LT(k, 10000) << "the sweep never stops allocating";
  }
  EXPECT_GT(incomplete, 0);
}

}  // namespace
