// compat's name ports and tokens against real processes of this machine.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compat/mach.h"
#include "compat/sysctl.h"

namespace {

// A child that sleeps until it is signalled; killed and reaped at the end.
struct sleeping_child {
  pid_t pid = -1;
  sleeping_child() {
    pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
  }
  ~sleeping_child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      reap();
    }
  }
  int reap() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
  }
  // Whether the child ended (it is reaped then), without waiting.
  bool ended(int *status) {
    pid_t got;
    while ((got = waitpid(pid, status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != pid) return false;
    pid = -1;
    return true;
  }
};

int64_t start_us_of(pid_t pid) {
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  kinfo_proc record;
  size_t length = sizeof record;
  if (sysctl(name, 4, &record, &length, nullptr, 0) != 0 || length != sizeof record) return -1;
  return int64_t{record.kp_proc.p_starttime.tv_sec} * 1000000 + record.kp_proc.p_starttime.tv_usec;
}

bool token_for(pid_t pid, audit_token_t *token) {
  mach_port_name_t port = MACH_PORT_NULL;
  if (task_name_for_pid(mach_task_self(), pid, &port) != KERN_SUCCESS) return false;
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  kern_return_t info = task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(token), &count);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  return info == KERN_SUCCESS && count == TASK_AUDIT_TOKEN_COUNT;
}

int64_t token_start(const audit_token_t &token) {
  return static_cast<int64_t>((uint64_t{token.val[7]} << 32) | token.val[6]);
}

TEST(CompatMachLive, SignallingByTokenIsAvailable) {
  EXPECT_NE(proc_signal_with_audittoken, nullptr);
}

TEST(CompatMachLive, TokenCarriesPidAndStartTime) {
  sleeping_child child;
  audit_token_t token;
  ASSERT_TRUE(token_for(child.pid, &token));
  EXPECT_EQ(static_cast<pid_t>(token.val[5]), child.pid);
  EXPECT_EQ(token_start(token), start_us_of(child.pid));
  EXPECT_EQ(token.val[1], geteuid());
}

TEST(CompatMachLive, OwnTokenFromTaskSelf) {
  audit_token_t token;
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  ASSERT_EQ(task_info(mach_task_self(), TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &count),
            KERN_SUCCESS);
  EXPECT_EQ(static_cast<pid_t>(token.val[5]), getpid());
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), mach_task_self()), KERN_SUCCESS);
}

TEST(CompatMachLive, SignalThroughTokenReachesTheProcess) {
  sleeping_child child;
  audit_token_t token;
  ASSERT_TRUE(token_for(child.pid, &token));
  ASSERT_EQ(proc_signal_with_audittoken(&token, SIGTERM), 0);
  int status = child.reap();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(CompatMachLive, TokenOfAnotherIncarnationSignalsNothing) {
  // The same pid with another start time stands for a process that reused it.
  sleeping_child child;
  audit_token_t token;
  ASSERT_TRUE(token_for(child.pid, &token));
  token.val[6] ^= 1;
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGKILL), ESRCH);
  int status = 0;
  EXPECT_FALSE(child.ended(&status));
}

TEST(CompatMachLive, TokenOfAGoneProcessSignalsNothing) {
  audit_token_t token;
  pid_t gone;
  {
    sleeping_child child;
    ASSERT_TRUE(token_for(child.pid, &token));
    gone = child.pid;
  }
  mach_port_name_t port = MACH_PORT_NULL;
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGKILL), ESRCH);
  // Unless the pid was taken again at once, there is no port for it either.
  if (start_us_of(gone) < 0) {
    EXPECT_EQ(task_name_for_pid(mach_task_self(), gone, &port), KERN_FAILURE);
  }
}

TEST(CompatMachLive, RefusesBadArguments) {
  mach_port_name_t port = MACH_PORT_NULL;
  EXPECT_EQ(task_name_for_pid(mach_task_self(), 0, &port), KERN_FAILURE);
  EXPECT_EQ(task_name_for_pid(mach_task_self(), -1, &port), KERN_FAILURE);
  EXPECT_EQ(task_name_for_pid(mach_task_self() + 1, getpid(), &port), KERN_FAILURE);
  ASSERT_EQ(task_name_for_pid(mach_task_self(), getpid(), &port), KERN_SUCCESS);
  audit_token_t token;
  mach_msg_type_number_t small = TASK_AUDIT_TOKEN_COUNT - 1;
  EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &small),
            KERN_INVALID_ARGUMENT);
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN + 1, reinterpret_cast<task_info_t>(&token), &count),
            KERN_INVALID_ARGUMENT);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_INVALID_NAME);
  EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token), &count),
            KERN_INVALID_ARGUMENT);
  EXPECT_EQ(proc_signal_with_audittoken(nullptr, SIGTERM), EINVAL);
}

TEST(CompatMachLive, PortsAreReusedAfterRelease) {
  // Many ports made and released leave no descriptor behind.
  int before = dup(0);
  ASSERT_GE(before, 0);
  close(before);
  for (int i = 0; i < 200; ++i) {
    mach_port_name_t port = MACH_PORT_NULL;
    ASSERT_EQ(task_name_for_pid(mach_task_self(), getpid(), &port), KERN_SUCCESS);
    ASSERT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  }
  int after = dup(0);
  EXPECT_EQ(after, before);
  close(after);
}

}  // namespace
