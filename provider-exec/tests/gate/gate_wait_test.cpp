// The leader's wait at the gate and a stop signal that arrives just before the
// wait begins: a program of its own, because it takes pselect over (--wrap) to
// raise the signal at that very moment. Each case runs in a child process, so
// that its signal actions and mask stay there; a child that waits for ever is
// ended by its alarm and fails the case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "leader.h"

extern "C" int __real_pselect(int count, fd_set *readable, fd_set *writable, fd_set *failing,
                              const struct timespec *timeout, const sigset_t *mask);

namespace {

int raise_before_wait = 0;  // the signal to raise before the next pselect, or 0
volatile sig_atomic_t caught = 0;

// The leader's handler, and a note that it ran.
void on_signal(int signal_number) {
  on_stop_signal(signal_number);
  caught = 1;
}

}  // namespace

extern "C" int __wrap_pselect(int count, fd_set *readable, fd_set *writable, fd_set *failing,
                              const struct timespec *timeout, const sigset_t *mask) {
  if (raise_before_wait != 0) {
    raise(raise_before_wait);
    raise_before_wait = 0;
  }
  return __real_pselect(count, readable, writable, failing, timeout, mask);
}

namespace {

// Results of one wait in a child.
constexpr int passed = 0;
constexpr int not_passed = 1;
constexpr int alarm_ended_it = 2;
constexpr int passed_and_caught = 4;  // passed, and the stop signal was caught by then

// Runs await_gate in a child whose descriptor 4 is a pipe holding `gate_bytes`
// (its write end stays open, so an empty pipe waits), with `signal_number`
// raised just before the wait begins.
int gate_in_child(int signal_number, const char *gate_bytes) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  // Above descriptor 4, which the read end is moved onto.
  int ends[2] = {fcntl(pipe_ends[0], F_DUPFD, 10), fcntl(pipe_ends[1], F_DUPFD, 10)};
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  pid_t child = fork();
  if (child == 0) {
    alarm(10);
    dup2(ends[0], gate_fd);
    struct sigaction catcher{};
    catcher.sa_handler = on_signal;
    sigemptyset(&catcher.sa_mask);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaction(stop, &catcher, nullptr);
    sigprocmask(SIG_SETMASK, nullptr, &saved_mask);
    if (write(ends[1], gate_bytes, strlen(gate_bytes)) < 0) _exit(3);
    raise_before_wait = signal_number;
    if (await_gate() != 0) _exit(not_passed);
    _exit(caught ? passed_and_caught : passed);
  }
  close(ends[0]);
  close(ends[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return alarm_ended_it;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without the gate bytes the signal ends the wait; with them there too, the
// wait may pass, but the signal is caught before await_gate returns, and the
// leader then ends by it before the exec. Either way it is never lost.
TEST(GateWait, AStopSignalJustBeforeTheWaitIsNeverLost) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EQ(gate_in_child(signal_number, ""), not_passed) << signal_number;
    int with_bytes = gate_in_child(signal_number, "g\n");
    EXPECT_TRUE(with_bytes == not_passed || with_bytes == passed_and_caught) << signal_number;
  }
}

TEST(GateWait, TheGateBytesPassItAndAWrongByteDoesNot) {
  EXPECT_EQ(gate_in_child(0, "g\n"), passed);
  EXPECT_EQ(gate_in_child(0, "g\nmore"), passed);
  EXPECT_EQ(gate_in_child(0, "gx"), not_passed);
}

}  // namespace
