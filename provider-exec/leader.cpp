#include "leader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io.h"
#include "leader_lines.h"
#include "platform.h"
#include "process_rows.h"
#include "retry_eintr.h"
#include "watcher.h"

namespace {

pid_t watcher_pid = -1;
volatile sig_atomic_t stop_signal = 0;
sigset_t stop_set;
constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction saved_stop_actions[3];
struct sigaction saved_pipe_action;
constexpr char expected[2] = {'g', '\n'};

void make_stop_set() {
  sigemptyset(&stop_set);
  for (int signal_number : stop_signals) sigaddset(&stop_set, signal_number);
}

void require(bool ok) {
  if (!ok) fail(leader_setup_failed);
}

// Catches the stop signals that are at their default action, so that the
// leader can kill the watcher before it ends by them. A signal the caller
// ignores or handles keeps its action. No SA_RESTART: a blocked read at the
// gate must return with EINTR.
int catch_stop_signals() {
  for (size_t i = 0; i < 3; ++i) {
    if (sigaction(stop_signals[i], nullptr, &saved_stop_actions[i]) != 0) return -1;
    if (saved_stop_actions[i].sa_handler != SIG_DFL) continue;
    struct sigaction catcher{};
    catcher.sa_handler = on_stop_signal;
    sigemptyset(&catcher.sa_mask);
    catcher.sa_flags = 0;
    if (sigaction(stop_signals[i], &catcher, nullptr) != 0) return -1;
  }
  return 0;
}

int ignore_pipe_signal(struct sigaction *previous) {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, previous);
}

void fill_tree_tag(tree_context *context) {
  unsigned char bytes[tree_tag_bytes];
  arc4random_buf(bytes, sizeof bytes);
  format_tree_tag(bytes, context->tree_tag);
}

void record_leader_identity(tree_context *context) {
  context->leader_pid = getpid();
  process_row row{};
  require(read_row(context->leader_pid, &row) == 1);
  context->leader_start_us = row.start_us;
}

void write_pid_line(const tree_context *context) {
  char line[128];
  int length = format_pid_line(line, sizeof line, context->leader_pid, watcher_pid);
  require(length > 0);
  require(write_all(launch_report_fd, line, static_cast<size_t>(length)) == 0);
}

// The command's standard input is the application's descriptor 7.
void hand_over_input() {
  close_quietly(gate_fd);
  require(dup2(command_input_fd, 0) == 0);
  close_quietly(command_input_fd);
}

// A stop signal that came while the caller's actions were being put back is
// still pending; it ends the start like one caught before.
void take_pending_stop_signal() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return;
  if (stop_signal == 0 && sigismember(&pending, SIGTERM) == 1) stop_signal = SIGTERM;
  if (stop_signal == 0 && sigismember(&pending, SIGINT) == 1) stop_signal = SIGINT;
  if (stop_signal == 0 && sigismember(&pending, SIGHUP) == 1) stop_signal = SIGHUP;
}

bool watcher_still_runs() {
  int status = 0;
  return wait_retrying(watcher_pid, &status, WNOHANG) == 0;
}

[[noreturn]] void report_exec_failure(int error) {
  ignore_pipe_signal(nullptr);
  char line[128];
  int length = format_errno_line(line, sizeof line, error);
  if (length > 0) write_all(launch_report_fd, line, static_cast<size_t>(length));
  reap_watcher();
  _exit(leader_exec_failed);
}

// Collects the watcher's 4-byte readiness word. Anything on descriptor 4 (data
// or a hang-up from the application) stops the wait: the application has given
// up on this start.
bool collect_readiness(int ready_fd, int32_t *word) {
  unsigned char bytes[sizeof *word];
  size_t have = 0;
  while (have < sizeof bytes) {
    pollfd fds[2] = {{ready_fd, POLLIN, 0}, {gate_fd, POLLIN, 0}};
    if (TESK_RETRY_EINTR(poll(fds, 2, -1)) < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents == 0) continue;
    ssize_t got = TESK_RETRY_EINTR(read(ready_fd, bytes + have, sizeof bytes - have));
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  memcpy(word, bytes, sizeof bytes);
  return true;
}

// Waits until descriptor 4 can be read, with the caller's mask in force (so
// the stop signals it leaves open can arrive). 0 readable, -1 when a stop
// signal was caught or the wait failed.
int wait_for_gate_byte() {
  for (;;) {
    if (stop_signal != 0) return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(gate_fd, &readable);
    int ready = pselect(gate_fd + 1, &readable, nullptr, nullptr, nullptr, &saved_mask);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

// Reads the gate bytes one at a time (nothing after them), with the stop
// signals blocked outside the wait.
int read_gate_bytes() {
  for (size_t matched = 0; matched < sizeof expected;) {
    if (wait_for_gate_byte() != 0) return -1;
    char byte = 0;
    ssize_t got = TESK_RETRY_EINTR(read(gate_fd, &byte, 1));
    if (got <= 0 || byte != expected[matched]) return -1;
    ++matched;
  }
  return 0;
}

}  // namespace

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

void reap_watcher() {
  if (watcher_pid <= 0) return;
  kill_and_reap(watcher_pid);
  watcher_pid = -1;
}

void restore_signal_actions() {
  for (size_t i = 0; i < 3; ++i) sigaction(stop_signals[i], &saved_stop_actions[i], nullptr);
  sigaction(SIGPIPE, &saved_pipe_action, nullptr);
}

void fail(int status) {
  reap_watcher();
  int caught = stop_signal;
  if (caught != 0) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(caught, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    if (caught <= 32) sigaddset(&only, caught);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(caught);
  }
  _exit(status);
}

int start_watcher(tree_context *context) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  if (set_cloexec(ends[0]) != 0 || set_cloexec(ends[1]) != 0) {
    close_quietly(ends[0]);
    close_quietly(ends[1]);
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    close_quietly(ends[0]);
    run_watcher(ends[1], context);
  }
  close_quietly(ends[1]);
  if (child < 0) {
    close_quietly(ends[0]);
    return -1;
  }
  watcher_pid = child;
  int32_t word = -1;
  bool ready = collect_readiness(ends[0], &word);
  close_quietly(ends[0]);
  if (ready && word == 0 && watcher_still_runs()) return 0;
  reap_watcher();
  return -1;
}

int await_gate() {
  // The stop signals stay blocked except while pselect waits: one that comes
  // just before the wait is then pending and ends it, rather than landing
  // between a test of the flag and a read that would go on waiting.
  make_stop_set();
  if (sigprocmask(SIG_BLOCK, &stop_set, nullptr) != 0) return -1;
  int result = read_gate_bytes();
  if (sigprocmask(SIG_SETMASK, &saved_mask, nullptr) != 0) return -1;
  return result;
}

void run_leader(tree_context *context, char *const *command) {
  make_stop_set();
  close_quietly(exit_report_fd);
  require(setsid() > 0);
  require(sigaction(SIGCHLD, &saved_child_action, nullptr) == 0);
  require(catch_stop_signals() == 0);
  require(ignore_pipe_signal(&saved_pipe_action) == 0);
  require(set_cloexec(control_fd) == 0 && set_cloexec(gate_fd) == 0 &&
          set_cloexec(launch_report_fd) == 0);
  record_leader_identity(context);
  fill_tree_tag(context);

  int started = start_watcher(context);
  // Stop signals that arrived while the watcher started run the handler now.
  require(sigprocmask(SIG_SETMASK, &saved_mask, nullptr) == 0);
  require(started == 0 && stop_signal == 0);
  close_quietly(control_fd);  // only the watcher keeps the control channel
  write_pid_line(context);

  if (await_gate() != 0) fail(leader_gate_not_passed);
  hand_over_input();

  require(sigprocmask(SIG_BLOCK, &stop_set, nullptr) == 0);
  restore_signal_actions();
  take_pending_stop_signal();
  if (stop_signal != 0) fail(leader_gate_not_passed);
  if (!watcher_still_runs()) fail(leader_gate_not_passed);
  require(sigprocmask(SIG_SETMASK, &saved_mask, nullptr) == 0);
  require(setenv(tree_tag_name, tree_tag_value(context->tree_tag), 1) == 0);

  execvp(command[0], command);
  report_exec_failure(errno);
}
