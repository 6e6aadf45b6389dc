// compat's event queues against real processes of this machine: the end of a
// child is reported once, at its end and before it is reaped, and the queue's
// descriptor polls readable then.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compat/event.h"
#include "retry_eintr.h"

namespace {

// A child that sleeps until it is killed; reaped at the end.
struct sleeping_child {
  pid_t pid = fork();
  sleeping_child() {
    if (pid == 0) {
      for (;;) pause();
    }
  }
  ~sleeping_child() {
    kill(pid, SIGKILL);
    int status = 0;
    TESK_RETRY_EINTR(waitpid(pid, &status, 0));
  }
  // Kills the child and waits until it has ended, leaving it unreaped.
  void end() {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(TESK_RETRY_EINTR(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)), 0);
  }
};

struct queue {
  int fd = kqueue();
  ~queue() { close(fd); }
};

struct kevent exit_change(pid_t pid, uint16_t flags, void *udata = nullptr) {
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, flags, flags == EV_ADD ? NOTE_EXIT : 0,
         0, udata);
  return change;
}

bool readable(int fd, int wait_ms) {
  pollfd probe = {fd, POLLIN, 0};
  return TESK_RETRY_EINTR(poll(&probe, 1, wait_ms)) == 1 && (probe.revents & POLLIN) != 0;
}

const timespec no_wait = {0, 0};

TEST(CompatEvent, TheEndOfAWatchedProcessIsReportedOnceBeforeItIsReaped) {
  sleeping_child child;
  queue events;
  ASSERT_GE(events.fd, 0);
  int marker = 0;
  struct kevent change = exit_change(child.pid, EV_ADD, &marker);
  ASSERT_EQ(kevent(events.fd, &change, 1, nullptr, 0, nullptr), 0);
  struct kevent got[2];
  EXPECT_EQ(kevent(events.fd, nullptr, 0, got, 2, &no_wait), 0);
  EXPECT_FALSE(readable(events.fd, 0));

  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  EXPECT_TRUE(readable(events.fd, -1));
  ASSERT_EQ(kevent(events.fd, nullptr, 0, got, 2, nullptr), 1);
  EXPECT_EQ(got[0].ident, static_cast<uintptr_t>(child.pid));
  EXPECT_EQ(got[0].filter, EVFILT_PROC);
  EXPECT_EQ(got[0].fflags, NOTE_EXIT);
  EXPECT_EQ(got[0].flags, EV_EOF | EV_ONESHOT);
  EXPECT_EQ(got[0].udata, &marker);
  // Not reaped yet: the parent can still collect it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, child.pid);
  // Once: the watch is gone with its event.
  EXPECT_EQ(kevent(events.fd, nullptr, 0, got, 2, &no_wait), 0);
  EXPECT_FALSE(readable(events.fd, 0));
  struct kevent removal = exit_change(child.pid, EV_DELETE);
  EXPECT_EQ(kevent(events.fd, &removal, 1, nullptr, 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A pid without a live process, a zombie among them, cannot be watched: -1
// with ESRCH, or an EV_ERROR event when the event list has room.
TEST(CompatEvent, OnlyALiveProcessCanBeWatched) {
  sleeping_child child;
  child.end();
  queue events;
  for (pid_t pid : {child.pid, pid_t{0x7fffffff}, pid_t{-1}}) {
    struct kevent change = exit_change(pid, EV_ADD);
    EXPECT_EQ(kevent(events.fd, &change, 1, nullptr, 0, nullptr), -1) << pid;
    EXPECT_EQ(errno, ESRCH) << pid;
    struct kevent got[1];
    ASSERT_EQ(kevent(events.fd, &change, 1, got, 1, nullptr), 1) << pid;
    EXPECT_EQ(got[0].flags, EV_ERROR) << pid;
    EXPECT_EQ(got[0].data, ESRCH) << pid;
    EXPECT_EQ(got[0].ident, change.ident) << pid;
  }
}

TEST(CompatEvent, ADeletedWatchReportsNothing) {
  sleeping_child child;
  queue events;
  struct kevent change = exit_change(child.pid, EV_ADD);
  ASSERT_EQ(kevent(events.fd, &change, 1, nullptr, 0, nullptr), 0);
  struct kevent removal = exit_change(child.pid, EV_DELETE);
  ASSERT_EQ(kevent(events.fd, &removal, 1, nullptr, 0, nullptr), 0);
  child.end();
  struct kevent got[1];
  EXPECT_EQ(kevent(events.fd, nullptr, 0, got, 1, &no_wait), 0);
  EXPECT_FALSE(readable(events.fd, 0));
}

TEST(CompatEvent, WhatIsNotServedAnswersEinval) {
  sleeping_child child;
  queue events;
  struct kevent cases[3];
  EV_SET(&cases[0], static_cast<uintptr_t>(child.pid), -1, EV_ADD, 0, 0, nullptr);  // EVFILT_READ
  EV_SET(&cases[1], static_cast<uintptr_t>(child.pid), EVFILT_PROC, EV_ADD, 0x40000000U, 0, nullptr);
  EV_SET(&cases[2], static_cast<uintptr_t>(child.pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT,
         0, nullptr);
  for (const struct kevent &change : cases) {
    EXPECT_EQ(kevent(events.fd, &change, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  const timespec bad = {0, 1000000000};
  struct kevent got[1];
  EXPECT_EQ(kevent(events.fd, nullptr, 0, got, 1, &bad), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
