// compat's test controls of name ports and tokens, on a process table written
// by the test.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compat/mach_testing.h"

namespace {

using compat::testing::test_process;

// Runs name ports and audit tokens against a process table that the tests write themselves. A test
// adds or changes rows, takes a token through task_name_for_pid and task_info, passes it to
// proc_signal_with_audittoken and then reads the recorded signals. Real delivery stays off, so a
// signal ends in the record and not in a process. Each test starts with one row, pid 4242 owned by
// the caller, and must have released its ports by TearDown.
class CompatMachControls : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::testing::reset();
    compat::testing::reset_mach();
    test_process a;
    a.pid = 4242;
    a.ppid = 1;
    a.pgid = 4242;
    a.sid = 4242;
    a.uid = geteuid();
    a.start_us = 1700000000123456;
    compat::testing::use_table({a});
  }
  void TearDown() override {
    // reset_mach leaves this count alone, so a port leaked by one test would also fail the later
    // tests of the same run.
    EXPECT_EQ(compat::testing::open_ports(), 0u);
    compat::testing::reset_mach();
    compat::testing::reset();
  }
};

// Takes a token and keeps no port: the port is released whether or not task_info succeeded, and
// the token stays usable because task_info copied it out. On false the token is not filled in, so
// callers must not read it.
bool token_for(pid_t pid, audit_token_t *token) {
  mach_port_name_t port = MACH_PORT_NULL;
  if (task_name_for_pid(mach_task_self(), pid, &port) != KERN_SUCCESS) return false;
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  kern_return_t info = task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(token), &count);
  mach_port_deallocate(mach_task_self(), port);
  return info == KERN_SUCCESS;
}

TEST_F(CompatMachControls, TokensAndSignalsFollowTheTable) {
  audit_token_t token;
  ASSERT_TRUE(token_for(4242, &token));
  EXPECT_EQ(token.val[5], 4242u);
  EXPECT_EQ(token.val[1], geteuid());
  ASSERT_EQ(proc_signal_with_audittoken(&token, SIGTERM), 0);
  auto signals = compat::testing::recorded_signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].pid, 4242);
  EXPECT_EQ(signals[0].start_us, 1700000000123456);
  EXPECT_EQ(signals[0].signal, SIGTERM);
  EXPECT_FALSE(token_for(4243, &token));
  // The refused request for 4243 counts too, because task_name_for_pid counts a call before it
  // checks anything.
  EXPECT_EQ(compat::testing::token_requests(), 2u);
}

TEST_F(CompatMachControls, CallCanBeMadeUnavailable) {
  compat::testing::set_token_signalling_available(false);
  EXPECT_EQ(proc_signal_with_audittoken, nullptr);
  compat::testing::set_token_signalling_available(true);
  EXPECT_NE(proc_signal_with_audittoken, nullptr);
}

TEST_F(CompatMachControls, TokenCanBeRefusedForOnePid) {
  compat::testing::refuse_token_for(4242);
  audit_token_t token;
  EXPECT_FALSE(token_for(4242, &token));
  compat::testing::refuse_token_for(0);
  EXPECT_TRUE(token_for(4242, &token));
}

TEST_F(CompatMachControls, PidReusedAtTokenTime) {
  audit_token_t old_token;
  ASSERT_TRUE(token_for(4242, &old_token));
  test_process later;
  later.pid = 4242;
  later.ppid = 1;
  later.uid = geteuid();
  later.start_us = 1700000009000000;
  // Only arms the swap. The table still shows the old process until the next token_for(4242) asks
  // for its port.
  compat::testing::reuse_pid_at_token(later);
  audit_token_t new_token;
  ASSERT_TRUE(token_for(4242, &new_token));
  // val[6] is the low half of the start time. Both start times have 395812 as their high half, so
  // this word tells the incarnations apart: 404759104 for the old one, 413635648 for the new one.
  EXPECT_EQ(new_token.val[6], static_cast<unsigned>(1700000009000000 & 0xffffffff));
  // The earlier incarnation's token reaches nothing; the new one reaches the new process.
  EXPECT_EQ(proc_signal_with_audittoken(&old_token, SIGKILL), ESRCH);
  EXPECT_EQ(proc_signal_with_audittoken(&new_token, SIGKILL), 0);
  auto signals = compat::testing::recorded_signals();
  ASSERT_EQ(signals.size(), 1u);
  // Both incarnations have pid 4242, so only the start time shows which one was reached.
  EXPECT_EQ(signals[0].start_us, 1700000009000000);
}

TEST_F(CompatMachControls, NamePortsFollowTheRulesOnAWrittenTable) {
  test_process zombie = compat::testing::lone_process(4300, 1, 1700000000000000);
  zombie.uid = geteuid();
  zombie.zombie = true;
  test_process stranger = compat::testing::lone_process(4301, 1, 1700000000000000);
  // Picks a user that is not the caller: 65534 when the tests run as root, otherwise 0.
  stranger.uid = geteuid() == 0 ? 65534 : 0;
  compat::testing::put_process(zombie);
  compat::testing::put_process(stranger);
  test_process exiting = compat::testing::lone_process(4302, 1, 1700000000000000);
  exiting.uid = geteuid();
  exiting.exiting = true;
  compat::testing::put_process(exiting);
  audit_token_t token;
  EXPECT_FALSE(token_for(4300, &token));
  // A zombie is refused, with KERN_FAILURE and no port. A process that has
  // begun to exit still gets its port, but its task has ended: task_info
  // answers KERN_INVALID_ARGUMENT.
  mach_port_name_t port = 7;
  EXPECT_EQ(task_name_for_pid(mach_task_self(), 4300, &port), KERN_FAILURE);
  // port held 7 before the call, so a null here shows that the name is cleared on refusal and not
  // left as it was.
  EXPECT_EQ(port, static_cast<mach_port_name_t>(MACH_PORT_NULL));
  ASSERT_EQ(task_name_for_pid(mach_task_self(), 4302, &port), KERN_SUCCESS);
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &count),
            KERN_INVALID_ARGUMENT);
  // A port whose task has ended still occupies its slot and has to be released like any other.
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  // Same pid and start time, with only the exiting flag cleared: the token is obtainable again, so
  // the flag alone made task_info fail.
  exiting.exiting = false;
  compat::testing::put_process(exiting);
  EXPECT_TRUE(token_for(4302, &token));
  // Root is granted another user's process; any other caller is refused it.
  EXPECT_EQ(token_for(4301, &token), geteuid() == 0);
}

TEST_F(CompatMachControls, AnExecAfterTheTokenMakesItStale) {
  compat::testing::exec_after_token(1, 4242);
  audit_token_t stale;
  ASSERT_TRUE(token_for(4242, &stale));
  // The table row still matches the token's pid and start time. ESRCH comes from the stale mark
  // that token_issued set.
  EXPECT_EQ(proc_signal_with_audittoken(&stale, SIGTERM), ESRCH);
  EXPECT_TRUE(compat::testing::recorded_signals().empty());
  // A token taken after the exec names the process again.
  audit_token_t fresh;
  ASSERT_TRUE(token_for(4242, &fresh));
  EXPECT_EQ(proc_signal_with_audittoken(&fresh, SIGTERM), 0);
  ASSERT_EQ(compat::testing::recorded_signals().size(), 1u);
}

TEST_F(CompatMachControls, ExecsApplyToTheChosenPidOrToAny) {
  test_process b = compat::testing::lone_process(4243, 1, 1700000000000000);
  b.uid = geteuid();
  compat::testing::put_process(b);
  compat::testing::exec_after_token(1, 4243);
  audit_token_t token;
  // This token is for another pid, so it neither becomes stale nor uses up the count of 1, which
  // is still there for 4243 below.
  ASSERT_TRUE(token_for(4242, &token));
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), 0);
  ASSERT_TRUE(token_for(4243, &token));
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), ESRCH);
  // With no pid given any process matches: the token for 4242 takes the count from 2 to 1, the one
  // for 4243 from 1 to 0, and the third token is issued as current.
  compat::testing::exec_after_token(2);
  ASSERT_TRUE(token_for(4242, &token));
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), ESRCH);
  ASSERT_TRUE(token_for(4243, &token));
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), ESRCH);
  ASSERT_TRUE(token_for(4242, &token));
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), 0);
}

// A port taken while its process lived: once the process is a zombie, gone, or
// its pid names a later process, task_info answers KERN_INVALID_ARGUMENT.
TEST_F(CompatMachControls, TaskInfoOfAnEndedTaskIsAnInvalidArgument) {
  const char *ends[] = {"zombie", "gone", "reused"};
  for (const char *end : ends) {
    compat::testing::reset();
    test_process a = compat::testing::lone_process(4242, 1, 1700000000123456);
    a.uid = geteuid();
    compat::testing::use_table({a});
    mach_port_name_t port = MACH_PORT_NULL;
    ASSERT_EQ(task_name_for_pid(mach_task_self(), 4242, &port), KERN_SUCCESS) << end;
    // Comparing pointers is enough here, since end is a copy of an element of ends.
    if (end == ends[0]) {
      a.zombie = true;
      compat::testing::put_process(a);
    } else if (end == ends[1]) {
      compat::testing::remove_process(4242);
    } else {
      // One second later under the same pid: task_ended finds a row, but its start time differs
      // from the one in the port's token.
      a.start_us += 1000000;
      compat::testing::put_process(a);
    }
    audit_token_t token;
    mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
    EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &count),
              KERN_INVALID_ARGUMENT) << end;
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS) << end;
  }
}

// Signals 1 to 31 exist on macOS; anything else answers EINVAL, 0 included. A
// zombie has no process to signal: ESRCH.
TEST_F(CompatMachControls, SignalsByTokenAreOneToThirtyOneForALiveProcess) {
  audit_token_t token;
  ASSERT_TRUE(token_for(4242, &token));
  // Both sides of the accepted range: 0 and -1 below it, 32 as the first value above it. The
  // number is checked before the token's process is looked up.
  for (int signal : {0, -1, 32, 64}) {
    EXPECT_EQ(proc_signal_with_audittoken(&token, signal), EINVAL) << signal;
    EXPECT_EQ(errno, EINVAL) << signal;
  }
  EXPECT_TRUE(compat::testing::recorded_signals().empty());
  // 31 and 1 are the two ends of the accepted range, and both get recorded.
  EXPECT_EQ(proc_signal_with_audittoken(&token, 31), 0);
  EXPECT_EQ(proc_signal_with_audittoken(&token, 1), 0);
  // Keeps the start time of the token, so the identity still matches and the zombie state alone
  // causes ESRCH.
  test_process a = compat::testing::lone_process(4242, 1, 1700000000123456);
  a.uid = geteuid();
  a.zombie = true;
  compat::testing::put_process(a);
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGKILL), ESRCH);
  // Still the two signals from before: a signal refused with ESRCH is not recorded.
  EXPECT_EQ(compat::testing::recorded_signals().size(), 2u);
}

}  // namespace
