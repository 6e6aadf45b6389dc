#include "supervisor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io.h"
#include "leader.h"
#include "leader_lines.h"

struct sigaction saved_child_action;
sigset_t saved_mask;

namespace {

int reset_child_action() {
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  standard.sa_flags = 0;
  return sigaction(SIGCHLD, &standard, &saved_child_action);
}

// The leader starts with the stop signals and SIGPIPE blocked, so that none
// can reach it before it has installed its own handling.
int block_stop_signals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGPIPE);
  sigaddset(&blocked, SIGTERM);
  return sigprocmask(SIG_BLOCK, &blocked, &saved_mask);
}

// The supervisor outlives stop signals: it must be there to report the
// leader's end.
void ignore_stop_signals() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  static constexpr int stop_and_pipe[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
  for (int signal_number : stop_and_pipe) sigaction(signal_number, &ignore, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

// The supervisor keeps nothing of the application's but descriptor 6.
void release_descriptors() {
  close_quietly(command_input_fd);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null_fd < 0 || dup2(null_fd, fd) < 0) close_quietly(fd);
  }
  close_quietly(control_fd);
  close_quietly(gate_fd);
  close_quietly(launch_report_fd);
  if (null_fd >= exit_report_fd) close_quietly(null_fd);
  // Leaving the caller's working directory keeps the supervisor from holding a
  // mount busy; where it fails, nothing depends on it.
  if (chdir("/") != 0) return;
}

[[noreturn]] void report_exit(int wait_status) {
  char line[48];
  int length = format_exit_report(line, sizeof line, wait_status);
  int status = supervisor_report_failed;
  if (length > 0 && write_all(exit_report_fd, line, static_cast<size_t>(length)) == 0) status = supervisor_reported;
  close_quietly(exit_report_fd);
  _exit(status);
}

}  // namespace

void await_leader(pid_t leader_pid) {
  ignore_stop_signals();
  release_descriptors();
  for (;;) {
    int status = 0;
    pid_t ended = wait_retrying(-1, &status, 0);
    if (ended < 0) _exit(supervisor_os_error);
    if (ended == leader_pid) report_exit(status);
  }
}

int run_supervisor(tree_context *context, char *const *command) {
  if (set_cloexec(exit_report_fd) != 0) return supervisor_os_error;
  if (reset_child_action() != 0) return supervisor_os_error;
  if (block_stop_signals() != 0) return supervisor_os_error;
  pid_t leader = fork();
  if (leader < 0) return supervisor_os_error;
  if (leader == 0) run_leader(context, command);
  await_leader(leader);
}
