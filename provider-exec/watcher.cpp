#include "watcher.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "exit_statuses.h"
#include "io.h"
#include "leader.h"
#include "leader_end.h"
#include "sweep.h"
#include "watcher_rules.h"

namespace {

constexpr int ignored_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE};

// The clock is needed to set or test a deadline; without it the tree can only
// be killed and left unproven.
[[noreturn]] void give_up_without_clock(const tree_context *context) {
  kill(-context->leader_pid, SIGKILL);
  watcher_complete(false);
}

int64_t clock_or_give_up(const tree_context *context) {
  int64_t now = 0;
  if (monotonic_ns(&now) != 0) give_up_without_clock(context);
  return now;
}

// Rescheduling reads the clock after the sweep; without a reading nothing
// changes.
void reschedule(tree_context *context, int result) {
  int64_t now = 0;
  if (monotonic_ns(&now) == 0) reschedule_at(context, result, now);
}

void enter_state(tree_context *context, watcher_state state, int64_t length_ns) {
  context->state = state;
  context->deadline_ns = clock_or_give_up(context) + length_ns;
}

// A sweep that reached nothing, with the leader's group gone, is confirmed by
// sweeps that follow at once: a member that keeps re-forking can be missed by
// one table (its generation collected, then reaped before its record was
// read, its successor forked after the collection), and every sweep that sees
// a generation, alive, as a zombie for the first time, or gone from `known`,
// is incomplete. The result of the first sweep that is not 0, else 0.
constexpr int confirming_sweeps = 4;

int confirm_absence(tree_context *context, int signal_number) {
  for (int i = 0; i < confirming_sweeps; ++i) {
    int again = sweep_tree(context, signal_number);
    if (again != sweep_none_left) return again;
  }
  return sweep_none_left;
}

// With the leader's group gone, a sweep that was incomplete is followed by
// another at once rather than at the next step of the schedule: zombies seen
// for the first time and members just gone leave a sweep incomplete, and the
// next one tells whether they hid anything. Then absence is confirmed. On a
// machine where other processes of our user come and go, a sweep is often
// incomplete for their sake alone, so a few attempts are made at once.
constexpr int absence_attempts = 4;

int sweep_group_gone(tree_context *context, int signal_number, int swept) {
  for (int attempt = 0; attempt < absence_attempts; ++attempt) {
    if (swept == sweep_incomplete) swept = sweep_tree(context, signal_number);
    if (swept == sweep_none_left) swept = confirm_absence(context, signal_number);
    if (swept != sweep_incomplete) return swept;
  }
  return swept;
}

// Signals the leader's process group after the sweep that preceded it. When the
// group is already gone, a sweep that reaches nothing proves the tree gone.
void signal_group(tree_context *context, int signal_number, int swept) {
  if (kill(-context->leader_pid, signal_number) == 0) {
    context->group_gone = 0;
    return;
  }
  if (errno != ESRCH) return;
  context->group_gone = 1;
  if (swept == sweep_none_left) {
    int again = sweep_group_gone(context, signal_number, sweep_tree(context, signal_number));
    if (again == sweep_none_left) watcher_complete(true);
    if (again == sweep_unavailable) watcher_complete(false);
  } else if (swept == sweep_unavailable) {
    watcher_complete(false);
  }
}

void begin_stdin_end_wait(tree_context *context) {
  enter_state(context, stdin_ended, static_cast<int64_t>(context->stdin_end_delay_ms) * ns_per_ms);
}

void obey(tree_context *context, control_command command) {
  switch (command) {
    case control_term:
      if (context->state != terminating && context->state != killing) watcher_term(context);
      break;
    case control_reap:
      kill_group(context);
      break;
    case control_leader_exit:
      if (!(context->session_mode && context->state == terminating)) kill_group(context);
      break;
    case control_stdin_end:
      if (!context->session_mode || context->state != watching) break;
      if (context->stdin_end_delay_ms > 0) {
        begin_stdin_end_wait(context);
      } else {
        watcher_term(context);
      }
      break;
    case control_ignored:
      break;
  }
}

// The application closed descriptor 3 (or it failed): in session mode with the
// "stdin-end" owner-loss word the tree gets the stdin-end delay to exit by
// itself; otherwise it is ended at once.
void owner_lost(tree_context *context) {
  if (context->state != watching) return;
  if (context->session_mode && context->stdin_end_mode && context->stdin_end_delay_ms > 0) {
    begin_stdin_end_wait(context);
  } else {
    watcher_term(context);
  }
}

// The shortcut between full sweeps: a query per remembered member instead of
// a read of the whole process table.
int deliver_to_all_known(tree_context *context, int signal_number) {
  int answered = 0;
  for (uint64_t i = 0; i < context->known.count; ++i) {
    process_row row{};
    row.pid = context->known.entries[i].pid;
    row.start_us = context->known.entries[i].start_us;
    answered += deliver_to_known(context, &row, signal_number);
  }
  return answered;
}

// The timed work of states 1 to 3: probe the leader's group, and sweep when the
// schedule says so or when the group was just seen gone.
void timed_work(tree_context *context) {
  int signal_number = state_signal(context->state);
  bool gone = kill(-context->leader_pid, 0) != 0 && errno == ESRCH;
  if (signal_number == 0 && !gone) return;
  int64_t now = 0;
  if (monotonic_ns(&now) != 0) return;
  bool newly = gone && context->group_gone == 0;
  if (now < context->next_sweep_ns && !newly) return;
  if (context->state != killing && now >= context->deadline_ns) return;
  context->group_gone = gone ? 1 : 0;

  int answered = 0;
  if (context->known.count > 0) answered = deliver_to_all_known(context, signal_number);
  if (!full_sweep_due(context, now, newly, answered)) {
    int64_t next = context->known.count > 0 ? now + sweep_step_ns : context->next_full_sweep_ns;
    context->next_sweep_ns = limit_to_deadline(context, next, now);
    return;
  }
  int result = sweep_tree(context, signal_number);
  if (gone) result = sweep_group_gone(context, signal_number, result);
  reschedule(context, result);
  if (!gone) return;
  if (result == sweep_none_left) watcher_complete(true);
  if (result == sweep_unavailable) watcher_complete(false);
}

// Returns the poll time-out, or -2 when a deadline passed and its step ran,
// so the loop starts again without polling.
int check_deadline(tree_context *context) {
  int64_t remaining = context->deadline_ns - clock_or_give_up(context);
  if (remaining > 0) return poll_wait_ms(remaining);
  if (context->state == stdin_ended) {
    watcher_term(context);
  } else if (context->state == killing) {
    watcher_complete(false);
  } else {
    kill_group(context);
  }
  return -2;
}

void feed_lines(tree_context *context, const char *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    control_command command = control_ignored;
    if (assemble_control_byte(context, bytes[i], &command)) obey(context, command);
  }
}

// The queue reports nothing but the leader's end. The group is proven gone
// only by the probe, which now runs at short waits: the supervisor reaps the
// leader within moments, and the rest of the group often ends with it.
void leader_ended(tree_context *context) {
  stop_watching_leader_end(context->leader_end_fd);
  context->leader_end_fd = -1;
  context->probe_wait_ms = 1;
}

[[noreturn]] void setup_failure(int ready_fd) {
  int32_t word = errno != 0 ? errno : EIO;
  write_all(ready_fd, &word, sizeof word);
  _exit(watcher_failed);
}

int ignore_signals() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : ignored_signals) {
    if (sigaction(signal_number, &ignore, nullptr) != 0) return -1;
  }
  return 0;
}

int detach_standard_streams() {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) return -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(null_fd, fd) < 0) {
      close_quietly(null_fd);
      return -1;
    }
  }
  if (null_fd > 2) close_quietly(null_fd);
  close_quietly(gate_fd);
  close_quietly(launch_report_fd);
  close_quietly(command_input_fd);
  return 0;
}

}  // namespace

void run_watcher(int ready_fd, tree_context *context) {
  errno = 0;
  if (setpgid(0, 0) != 0) setup_failure(ready_fd);
  // Signals to the leader's group must not reach the watcher, and the sweep
  // finds escaped members by the leader's session, which the watcher keeps.
  if (getpgrp() != getpid() || getsid(0) != context->leader_pid) {
    errno = EPERM;
    setup_failure(ready_fd);
  }
  if (ignore_signals() != 0) setup_failure(ready_fd);
  sigset_t empty;
  sigemptyset(&empty);
  if (sigprocmask(SIG_SETMASK, &empty, nullptr) != 0) setup_failure(ready_fd);
  if (detach_standard_streams() != 0) setup_failure(ready_fd);
  if (chdir("/") != 0) setup_failure(ready_fd);
  int64_t now = 0;
  if (monotonic_ns(&now) != 0) setup_failure(ready_fd);
  context->leader_end_fd = watch_leader_end(context->leader_pid);
  if (context->leader_end_fd < 0) setup_failure(ready_fd);
  int32_t ready = 0;
  if (write_all(ready_fd, &ready, sizeof ready) != 0) _exit(watcher_failed);
  close_quietly(ready_fd);
  watch_owner(context);
}

void watch_owner(tree_context *context) {
  bool reading = true;
  for (;;) {
    int wait_ms = -1;
    bool timed = context->state != watching;
    if (timed) {
      timed_work(context);
      wait_ms = check_deadline(context);
      if (wait_ms == -2) continue;
      wait_ms = probe_wait(context, wait_ms);
    }
    pollfd waits[2];
    nfds_t count = 0;
    if (reading) waits[count++] = {control_fd, POLLIN, 0};
    // The leader's end is waited for only where timed work follows it.
    int leader_end = timed ? context->leader_end_fd : -1;
    if (leader_end >= 0) waits[count++] = {leader_end, POLLIN, 0};
    int ready = poll(waits, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_group(context);
      reading = false;
      continue;
    }
    if (leader_end >= 0 && waits[count - 1].revents != 0) leader_ended(context);
    if (!reading || waits[0].revents == 0) continue;
    char bytes[256];
    ssize_t got = read(control_fd, bytes, sizeof bytes);
    if (got > 0) {
      feed_lines(context, bytes, static_cast<size_t>(got));
    } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      reading = false;
      owner_lost(context);
    }
  }
}

void watcher_term(tree_context *context) {
  context->terming = 1;
  int swept = sweep_tree(context, SIGTERM);
  context->terming = 0;
  reschedule(context, swept);
  signal_group(context, SIGTERM, swept);
  if (context->term_grace_ms == 0) {
    kill_group(context);
    return;
  }
  enter_state(context, terminating, static_cast<int64_t>(context->term_grace_ms) * ns_per_ms);
}

void kill_group(tree_context *context) {
  if (context->state == killing) return;
  int swept = sweep_tree(context, SIGKILL);
  reschedule(context, swept);
  signal_group(context, SIGKILL, swept);
  enter_state(context, killing, kill_deadline_ns);
}

void watcher_complete(bool absent) {
  static const char absent_line[] = "group-absent\n";
  static const char unverifiable_line[] = "group-unverifiable\n";
  if (absent) {
    write_all(control_fd, absent_line, sizeof absent_line - 1);
    _exit(watcher_group_absent);
  }
  write_all(control_fd, unverifiable_line, sizeof unverifiable_line - 1);
  _exit(watcher_failed);
}
