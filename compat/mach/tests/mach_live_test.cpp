// compat's name ports and tokens against real processes of this machine.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "compat/mach.h"
#include "compat/sysctl.h"
#include "retry_eintr.h"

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
    TESK_RETRY_EINTR(waitpid(pid, &status, 0));
    pid = -1;
    return status;
  }
  // Whether the child ended (it is reaped then), without waiting.
  bool ended(int *status) {
    pid_t got = TESK_RETRY_EINTR(waitpid(pid, status, WNOHANG));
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

// The user nobody, for processes of another user.
constexpr uid_t nobody = 65534;

// User ids of a process: real and effective (the saved id follows the real one).
struct user_ids {
  uid_t real;
  uid_t effective;
};

bool take_ids(user_ids ids) {
  return setresgid(nobody, nobody, nobody) == 0 && setresuid(ids.real, ids.effective, ids.real) == 0;
}

// A child that takes the given ids (when they are not ours), then sleeps until
// it is killed and reaped with the holder. `ready` tells that it took them.
struct sleeper_as {
  pid_t pid = -1;
  bool ready = false;
  explicit sleeper_as(user_ids ids) {
    int started[2];
    if (pipe(started) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(started[0]);
      if ((ids.real != getuid() || ids.effective != geteuid()) && !take_ids(ids)) _exit(2);
      char byte = 1;
      if (write(started[1], &byte, 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(started[1]);
    char byte = 0;
    ssize_t got = TESK_RETRY_EINTR(read(started[0], &byte, 1));
    ready = got == 1;
    close(started[0]);
  }
  ~sleeper_as() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    TESK_RETRY_EINTR(waitpid(pid, nullptr, 0));
  }
  sleeper_as(const sleeper_as &) = delete;
  sleeper_as &operator=(const sleeper_as &) = delete;
};

// A child that has ended and is not reaped yet.
pid_t start_zombie() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  siginfo_t info{};
  TESK_RETRY_EINTR(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
  return pid;
}

// Whether a caller with the given ids is granted a name port for `target`:
// asked in a child that takes those ids first. 0 granted, 1 refused, 2 set-up.
int name_port_granted_to(user_ids caller, pid_t target) {
  pid_t pid = fork();
  if (pid == 0) {
    if ((caller.real != getuid() || caller.effective != geteuid()) && !take_ids(caller)) _exit(2);
    mach_port_name_t port = MACH_PORT_NULL;
    kern_return_t named = task_name_for_pid(mach_task_self(), target, &port);
    if (named == KERN_SUCCESS) _exit(port != MACH_PORT_NULL ? 0 : 3);
    _exit(named == KERN_FAILURE && port == MACH_PORT_NULL ? 1 : 4);
  }
  int status = 0;
  TESK_RETRY_EINTR(waitpid(pid, &status, 0));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CompatMachLive, NoNamePortForAZombie) {
  pid_t zombie = start_zombie();
  mach_port_name_t port = MACH_PORT_NULL;
  EXPECT_EQ(task_name_for_pid(mach_task_self(), zombie, &port), KERN_FAILURE);
  EXPECT_EQ(port, MACH_PORT_NULL);
  TESK_RETRY_EINTR(waitpid(zombie, nullptr, 0));
}

// A port and a token taken while the child lived: once it has ended (a zombie
// not yet reaped), task_info answers KERN_INVALID_ARGUMENT and the token
// reaches nothing (ESRCH).
TEST(CompatMachLive, AnEndedTaskHasNoTokenAndNoSignal) {
  sleeping_child child;
  audit_token_t token;
  ASSERT_TRUE(token_for(child.pid, &token));
  mach_port_name_t port = MACH_PORT_NULL;
  ASSERT_EQ(task_name_for_pid(mach_task_self(), child.pid, &port), KERN_SUCCESS);
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(TESK_RETRY_EINTR(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT)), 0);
  audit_token_t again;
  mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
  EXPECT_EQ(task_info(port, TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&again), &count),
            KERN_INVALID_ARGUMENT);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  EXPECT_EQ(proc_signal_with_audittoken(&token, SIGTERM), ESRCH);
}

TEST(CompatMachLive, NamePortsFollowTheUserIdsOfCallerAndProcess) {
  // As on macOS: root is granted any process; any other caller only processes
  // whose effective and real user ids are both its own.
  const user_ids self{getuid(), geteuid()};
  const user_ids root{0, 0};
  const user_ids other{nobody, nobody};
  const user_ids other_effective{0, nobody};  // real uid root, effective nobody
  struct name_case {
    const char *what;
    bool needs_root;
    user_ids target;
    user_ids caller;
    int expected;
  };
  const name_case cases[] = {
      {"a process of the caller's own user", false, self, self, 0},
      {"another user's process, asked by root", true, other, root, 0},
      {"root's process, asked by another user", true, root, other, 1},
      {"the same effective but another real user", true, other_effective, other, 1},
      {"the same effective and real user", true, other, other, 0},
  };
  for (const name_case &c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    sleeper_as target(c.target);
    ASSERT_TRUE(target.ready) << c.what;
    EXPECT_EQ(name_port_granted_to(c.caller, target.pid), c.expected) << c.what;
  }
  if (geteuid() != 0) {
    // A caller that is not root is refused a process of root, such as init.
    int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, 1};
    kinfo_proc record;
    size_t length = sizeof record;
    ASSERT_EQ(sysctl(name, 4, &record, &length, nullptr, 0), 0);
    if (length == sizeof record && record.kp_eproc.e_ucred.cr_uid != geteuid()) {
      EXPECT_EQ(name_port_granted_to(self, 1), 1);
    }
  }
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
  EXPECT_EQ(token.val[2], getegid());
  EXPECT_EQ(token.val[3], getuid());
  EXPECT_EQ(token.val[4], getgid());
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
    EXPECT_EQ(port, MACH_PORT_NULL);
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
