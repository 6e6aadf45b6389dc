// The watcher's schedule on a clock of the test's own: full sweeps and the
// shortcut through `known`, counted with compat's counting controls at every
// wake. A program of its own, because it takes clock_gettime, poll and kill
// over (--wrap): the monotonic clock moves only when the watcher waits, by
// exactly its poll time-out, so the times of the sweeps are those the
// watcher chose, whatever the machine's load.
//
// The tree: the leader (pid 100, alive, its group probed through kill) and a
// member outside its group (pid 200), on compat's written table; signals are
// recorded, never sent, so the member lives until the test removes it.
//
// The three wrappers ask compat's fault table first (compat/fault.h), so a
// script can make the clock, a wait or a group signal fail from a given time
// on; an empty control line in a script closes the application's side of
// descriptor 3 for writing (the watcher reads its end, and its verdict can
// still be read).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../sweep_fixture.h"
#include "compat/fault.h"
#include "leader.h"
#include "leader_end.h"
#include "retry_eintr.h"
#include "watcher.h"
#include "watcher_rules.h"

extern "C" int __real_clock_gettime(clockid_t clock, struct timespec *reading);
extern "C" int __real_poll(struct pollfd *fds, nfds_t count, int timeout);
extern "C" int __real_kill(pid_t pid, int signal_number);

namespace {

using namespace sweep_testing;

constexpr int64_t origin_ns = 1000000000000LL;
constexpr int64_t ms_ns = 1000000;

// What the watcher's world does at given times, set up in the child.
struct script {
  int64_t now_ns = origin_ns;
  int64_t group_gone_at_ms = -1;  // the leader's group is empty from then on
  // From then until the group is gone only zombies are left in it, and a
  // signal to the group gets this answer: 0 as Linux gives it, or EPERM as
  // macOS does (it skips zombies and finds nobody to signal).
  int64_t group_zombies_from_ms = -1;
  int group_zombie_answer = 0;
  int64_t member_ends_at_ms = -1;  // pid 200 leaves the table then
  // Above 0: pid 200 is not in the table until this many full sweeps are done.
  uint64_t member_appears_after_sweeps = 0;
  // A real child stands in for the leader's end: killed and reaped then, so
  // that the watcher's queue for the leader's end becomes readable.
  int64_t leader_ends_at_ms = -1;
  pid_t leader_stand_in = -1;
  // Above 0: once the group is first seen gone, pid 200 is back in the table
  // just before the table read with this number counted from then on.
  uint64_t member_returns_at_read = 0;
  uint64_t reads_before_gone = 0;
  // Signalling by token goes away when a group signal finds the group gone.
  bool token_signalling_lost_at_group_end = false;
  std::vector<std::pair<int64_t, std::string>> lines;  // control lines to send
  size_t next_line = 0;
  std::vector<std::pair<int64_t, std::string>> faults;  // TESK_FAULT texts to arm
  size_t next_fault = 0;
  int peer = -1;    // the application's end of descriptor 3
  int events = -1;  // where the child writes what it saw
  compat::testing::call_counts last{};
};

script world;

int64_t now_ms() { return (world.now_ns - origin_ns) / ms_ns; }

void note(const char *what) {
  char line[64];
  int length = snprintf(line, sizeof line, "%s %lld\n", what, static_cast<long long>(now_ms()));
  if (write(world.events, line, static_cast<size_t>(length)) < 0) _exit(90);
}

// Notes what the watcher did since it last waited: a full sweep reads the
// table; a wake with process queries alone took the shortcut.
void note_work() {
  compat::testing::call_counts counts = compat::testing::counts();
  if (counts.proc_all_fetch > world.last.proc_all_fetch) {
    note("sweep");
  } else if (counts.proc_pid > world.last.proc_pid) {
    note("shortcut");
  }
  if (world.member_appears_after_sweeps > 0 &&
      counts.proc_all_fetch >= world.member_appears_after_sweeps) {
    compat::testing::put_process(in_session(process(200, leader_pid), leader_pid, 200));
    world.member_appears_after_sweeps = 0;
  }
  world.last = counts;
}

void end_leader_stand_in() {
  if (__real_kill(world.leader_stand_in, SIGKILL) != 0) _exit(95);
  int status = 0;
  if (TESK_RETRY_EINTR(waitpid(world.leader_stand_in, &status, 0)) != world.leader_stand_in) _exit(95);
  world.leader_stand_in = -1;
}

// The world at the present time: the member's end, the leader's end, the next
// control line.
void advance_world() {
  if (world.leader_stand_in > 0 && now_ms() >= world.leader_ends_at_ms) end_leader_stand_in();
  if (world.member_ends_at_ms >= 0 && now_ms() >= world.member_ends_at_ms) {
    compat::testing::remove_process(200);
    world.member_ends_at_ms = -1;
  }
  while (world.next_line < world.lines.size() &&
         world.lines[world.next_line].first <= now_ms()) {
    const std::string &text = world.lines[world.next_line++].second;
    if (text.empty()) {
      if (shutdown(world.peer, SHUT_WR) != 0) _exit(91);
    } else if (write(world.peer, text.data(), text.size()) < 0) {
      _exit(91);
    }
  }
  while (world.next_fault < world.faults.size() &&
         world.faults[world.next_fault].first <= now_ms()) {
    if (!compat::fault::arm_from_text(world.faults[world.next_fault++].second)) _exit(94);
  }
}

// Runs before every table query from the group's end on, until the table read
// it waits for is about to be answered (the read's count already holds it).
void bring_member_back(void *) {
  uint64_t reads = compat::testing::counts().proc_all_fetch + 1 - world.reads_before_gone;
  if (reads < world.member_returns_at_read) {
    compat::testing::before_call(1, bring_member_back, nullptr);
    return;
  }
  compat::testing::put_process(in_session(process(200, leader_pid), leader_pid, 200));
  world.member_returns_at_read = 0;
}

// -1 with errno when compat's fault table fails this call.
int refused(const char *call) {
  int error = compat::fault::should_fail(call);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

// The watcher reads the clock after every sweep (to plan the next one), also
// just before it writes a verdict and exits: the work done is noted then too.
extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec *reading) {
  if (clock != CLOCK_MONOTONIC) return __real_clock_gettime(clock, reading);
  note_work();
  if (refused("clock_gettime") != 0) return -1;
  reading->tv_sec = world.now_ns / 1000000000;
  reading->tv_nsec = world.now_ns % 1000000000;
  return 0;
}

// A wait: what is there to read is returned at once; otherwise the clock
// moves on by the time-out, or to the leader's end when that comes first and
// the watcher waits for it (an infinite wait is an error of the test).
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t count, int timeout) {
  note_work();
  advance_world();
  if (refused("poll") != 0) return -1;
  int ready = __real_poll(fds, count, 0);
  if (ready != 0) return ready;
  if (timeout < 0) {
    note("stuck");
    _exit(92);
  }
  int64_t step_ns = timeout * ms_ns;
  bool waits_for_leader = count > 0 && fds[count - 1].fd != control_fd;
  int64_t leader_end_ns = origin_ns + world.leader_ends_at_ms * ms_ns;
  if (waits_for_leader && world.leader_stand_in > 0 && leader_end_ns - world.now_ns < step_ns) {
    step_ns = leader_end_ns - world.now_ns;
  }
  world.now_ns += step_ns;
  advance_world();
  return __real_poll(fds, count, 0);
}

extern "C" int __wrap_kill(pid_t pid, int signal_number) {
  if (pid != -leader_pid) return __real_kill(pid, signal_number);
  if (signal_number != 0) note(signal_number == SIGKILL ? "group-kill" : "group-term");
  if (refused("kill") != 0) return -1;
  if (world.group_gone_at_ms >= 0 && now_ms() >= world.group_gone_at_ms) {
    if (signal_number != 0 && world.token_signalling_lost_at_group_end) {
      compat::testing::set_token_signalling_available(false);
    }
    if (world.member_returns_at_read > 0 && world.reads_before_gone == 0) {
      world.reads_before_gone = compat::testing::counts().proc_all_fetch + 1;
      compat::testing::before_call(1, bring_member_back, nullptr);
    }
    errno = ESRCH;
    return -1;
  }
  if (world.group_zombies_from_ms >= 0 && now_ms() >= world.group_zombies_from_ms &&
      world.group_zombie_answer != 0) {
    errno = world.group_zombie_answer;
    return -1;
  }
  return 0;
}

namespace {

struct outcome {
  std::vector<std::pair<std::string, int64_t>> events;
  std::string verdict;
  int status = -1;
};

// A child that lives until the script ends it, or until the watcher's run
// ends; the queue that reports its end, as the watcher's queue reports the
// leader's.
int watch_leader_stand_in() {
  pid_t parent = getpid();
  world.leader_stand_in = fork();
  if (world.leader_stand_in < 0) _exit(95);
  if (world.leader_stand_in == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(95);
    for (;;) pause();
  }
  int queue = watch_leader_end(world.leader_stand_in);
  if (queue < 0) _exit(95);
  return queue;
}

// One run of the watcher's loop from state 0, in a child.
struct setup {
  uint32_t grace_ms = 3000;
  int32_t session_mode = 0;
  uint32_t stdin_end_delay_ms = 0;
  int64_t group_gone_at_ms = -1;
  int64_t group_zombies_from_ms = -1;
  int group_zombie_answer = 0;
  int64_t member_ends_at_ms = -1;
  uint64_t member_appears_after_sweeps = 0;
  int64_t leader_ends_at_ms = -1;  // -1: the watcher has no queue for the leader's end
  uint64_t member_returns_at_read = 0;
  bool token_signalling_lost_at_group_end = false;
  int32_t stdin_end_mode = 0;
  bool token_signalling = true;  // false: a macOS before 14.2
  std::vector<std::pair<int64_t, std::string>> lines;
  std::vector<std::pair<int64_t, std::string>> faults;
};

outcome run_watcher_with(setup given) {
  int pair[2], events[2];
  outcome result;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pipe(events) != 0) return result;
  // Above descriptor 3, which the watcher's end is moved onto.
  int channel[2] = {fcntl(pair[0], F_DUPFD, 10), fcntl(pair[1], F_DUPFD, 10)};
  close(pair[0]);
  close(pair[1]);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    close(events[0]);
    if (dup2(channel[1], control_fd) < 0) _exit(93);
    world.peer = channel[0];
    world.events = events[1];
    world.group_gone_at_ms = given.group_gone_at_ms;
    world.group_zombies_from_ms = given.group_zombies_from_ms;
    world.group_zombie_answer = given.group_zombie_answer;
    world.member_ends_at_ms = given.member_ends_at_ms;
    world.member_appears_after_sweeps = given.member_appears_after_sweeps;
    world.leader_ends_at_ms = given.leader_ends_at_ms;
    world.member_returns_at_read = given.member_returns_at_read;
    world.token_signalling_lost_at_group_end = given.token_signalling_lost_at_group_end;
    world.lines = std::move(given.lines);
    world.faults = std::move(given.faults);
    compat::testing::reset();
    compat::testing::reset_mach();
    compat::testing::set_token_signalling_available(given.token_signalling);
    std::vector<test_process> table = base_tree();
    if (given.member_appears_after_sweeps == 0) {
      table.push_back(in_session(process(200, leader_pid), leader_pid, 200));
    }
    compat::testing::use_table(table);
    tree_context context{};
    context.leader_pid = leader_pid;
    context.leader_start_us = leader_start;
    strcpy(context.tree_tag, tag);
    context.term_grace_ms = given.grace_ms;
    context.session_mode = given.session_mode;
    context.stdin_end_delay_ms = given.stdin_end_delay_ms;
    context.stdin_end_mode = given.stdin_end_mode;
    context.leader_end_fd = given.leader_ends_at_ms >= 0 ? watch_leader_stand_in() : -1;
    world.last = compat::testing::counts();
    advance_world();
    watch_owner(&context);
  }
  close(channel[1]);
  close(events[1]);
  char bytes[4096];
  std::string text;
  for (ssize_t got; (got = read(events[0], bytes, sizeof bytes)) > 0;) {
    text.append(bytes, static_cast<size_t>(got));
  }
  for (ssize_t got; (got = read(channel[0], bytes, sizeof bytes)) > 0;) {
    result.verdict.append(bytes, static_cast<size_t>(got));
  }
  close(events[0]);
  close(channel[0]);
  int status = 0;
  TESK_RETRY_EINTR(waitpid(child, &status, 0));
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    size_t space = line.find(' ');
    result.events.emplace_back(line.substr(0, space), std::stoll(line.substr(space + 1)));
    at = end + 1;
  }
  return result;
}

std::vector<int64_t> times_of(const outcome &result, const char *what) {
  std::vector<int64_t> times;
  for (auto &[event, time] : result.events) {
    if (event == what) times.push_back(time);
  }
  return times;
}

std::vector<int64_t> every_100_ms(int64_t from, int64_t to, std::vector<int64_t> except) {
  std::vector<int64_t> times;
  for (int64_t t = from; t <= to; t += 100) {
    bool skipped = false;
    for (int64_t e : except) skipped = skipped || e == t;
    if (!skipped) times.push_back(t);
  }
  return times;
}

// "term" at 0 with a member that never ends: full sweeps back off 100, 200,
// 400, 800 and then 1000 ms, the shortcut queries the member every 100 ms in
// between, a full sweep comes 100 ms before the end of the grace, and the
// group SIGKILL at its end. In the last state "reap" changes nothing: the
// verdict comes 1.5 s after the SIGKILL.
TEST(WatcherSchedule, FullSweepsBackOffAndTheShortcutRunsBetweenThem) {
  setup given;
  given.lines = {{0, "term\n"}, {3200, "reap\n"}};
  outcome result = run_watcher_with(given);
  std::vector<int64_t> sweeps = times_of(result, "sweep");
  std::vector<int64_t> grace_sweeps;
  for (int64_t t : sweeps) {
    if (t <= 3000) grace_sweeps.push_back(t);
  }
  EXPECT_EQ(grace_sweeps, (std::vector<int64_t>{0, 100, 300, 700, 1500, 2500, 2900, 3000}));
  std::vector<int64_t> shortcuts;
  for (int64_t t : times_of(result, "shortcut")) {
    if (t < 3000) shortcuts.push_back(t);
  }
  EXPECT_EQ(shortcuts, every_100_ms(200, 2800, {300, 700, 1500, 2500}));
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{0});
  EXPECT_EQ(times_of(result, "group-kill"), std::vector<int64_t>{3000});
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
  EXPECT_EQ(result.status, 71);
  EXPECT_EQ(times_of(result, "stuck"), std::vector<int64_t>{});
  // The last wake is the kill deadline: nothing ran after 4.5 s.
  ASSERT_FALSE(result.events.empty());
  EXPECT_LE(result.events.back().second, 4500);
}

// The member ends at 1190 ms: the shortcut at 1200 ms finds nothing and a
// full sweep follows at once. The group is seen gone at 1234 ms: the first wake
// after that (1250 ms, the loop wakes every 25 ms) takes a full sweep at once,
// without waiting for the one due at 2200 ms, and that sweep proves the tree
// gone.
TEST(WatcherSchedule, ASweepRunsAtOnceWhenTheGroupIsFirstSeenGone) {
  setup given;
  given.group_gone_at_ms = 1234;
  given.member_ends_at_ms = 1190;
  given.lines = {{0, "term\n"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "sweep"), (std::vector<int64_t>{0, 100, 300, 700, 1200, 1250}));
  EXPECT_EQ(result.verdict, "group-absent\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events.back().second, 1250);
}

// The same tree with the leader's end reported: it ends at 1230 ms, and the
// group probe follows after 1, 2, 4, 8 and 16 ms, then every 25 ms again.
// Only the probe's ESRCH counts: a group reaped 2 ms after the leader's end is
// proven gone at 1233 ms; one that outlives the leader by 800 ms is proven
// gone at the first probe after that, whatever the leader's end said.
TEST(WatcherSchedule, TheLeadersEndBringsTheGroupProbeForward) {
  struct wake_case {
    int64_t group_gone_at_ms;
    int64_t verdict_at_ms;
  } cases[] = {{1232, 1233}, {2030, 2036}};
  for (const wake_case &c : cases) {
    setup given;
    given.leader_ends_at_ms = 1230;
    given.group_gone_at_ms = c.group_gone_at_ms;
    given.member_ends_at_ms = 1190;
    given.lines = {{0, "term\n"}};
    outcome result = run_watcher_with(given);
    std::vector<int64_t> sweeps = times_of(result, "sweep");
    EXPECT_EQ(sweeps.back(), c.verdict_at_ms) << c.group_gone_at_ms;
    EXPECT_EQ(result.verdict, "group-absent\n") << c.group_gone_at_ms;
    EXPECT_EQ(result.status, 0) << c.group_gone_at_ms;
    ASSERT_FALSE(result.events.empty());
    EXPECT_EQ(result.events.back().second, c.verdict_at_ms) << c.group_gone_at_ms;
  }
}

// With the group gone, a sweep that reaches nothing is confirmed by four more
// at once: a member back in the table for the fifth read, the last
// confirming one, keeps the verdict from "group-absent"; it lives on, so the
// verdict is "group-unverifiable". Back for the sixth read, after the proof,
// it comes too late.
TEST(WatcherSchedule, AbsenceNeedsEveryConfirmingSweep) {
  struct confirm_case {
    uint64_t back_at_read;
    const char *verdict;
  } cases[] = {{5, "group-unverifiable\n"}, {6, "group-absent\n"}};
  for (const confirm_case &c : cases) {
    setup given;
    given.group_gone_at_ms = 1234;
    given.member_ends_at_ms = 1190;
    given.member_returns_at_read = c.back_at_read;
    given.lines = {{0, "term\n"}};
    outcome result = run_watcher_with(given);
    EXPECT_EQ(result.verdict, c.verdict) << c.back_at_read;
  }
}

// The end of descriptor 3 in session mode: with the owner-loss word
// "stdin-end" it starts the stdin-end wait; with "stdin-end-and-sigterm" it
// sends SIGTERM at once, whatever the delay.
TEST(WatcherSchedule, OwnerLossInSessionModeFollowsTheOwnerLossWord) {
  struct loss_case {
    int32_t stdin_end_mode;
    std::vector<int64_t> terms;
  } cases[] = {{0, {0}}, {1, {1000}}};
  for (const loss_case &c : cases) {
    setup given;
    given.session_mode = 1;
    given.stdin_end_mode = c.stdin_end_mode;
    given.stdin_end_delay_ms = 1000;
    given.grace_ms = 200;
    given.lines = {{0, ""}};
    outcome result = run_watcher_with(given);
    EXPECT_EQ(times_of(result, "group-term"), c.terms) << c.stdin_end_mode;
    EXPECT_EQ(result.verdict, "group-unverifiable\n") << c.stdin_end_mode;
  }
}

// Session mode's stdin-end wait of 1000 ms: only the group is probed until
// it is gone (500 ms), then one sweep proves the tree gone; no SIGTERM ever.
TEST(WatcherSchedule, ATreeThatEndsWithinTheStdinEndDelayGetsNoSigterm) {
  setup given;
  given.session_mode = 1;
  given.stdin_end_delay_ms = 1000;
  given.member_ends_at_ms = 400;
  given.group_gone_at_ms = 500;
  given.lines = {{0, "stdin-end\n"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "sweep"), std::vector<int64_t>{500});
  EXPECT_EQ(times_of(result, "shortcut"), std::vector<int64_t>{});
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{});
  EXPECT_EQ(result.verdict, "group-absent\n");
  EXPECT_EQ(result.status, 0);
}

// The same wait, outlived by the tree: SIGTERM when the delay ends.
TEST(WatcherSchedule, ATreeThatOutlivesTheStdinEndDelayGetsSigtermAtItsEnd) {
  setup given;
  given.session_mode = 1;
  given.stdin_end_delay_ms = 1000;
  given.grace_ms = 200;
  given.lines = {{0, "stdin-end\n"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{1000});
  EXPECT_EQ(times_of(result, "group-kill"), std::vector<int64_t>{1200});
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
}

// Without signalling by audit token (macOS 13.4 to 14.3) the tree is still
// ended through its group, but once the group is gone the verdict can only be
// "group-unverifiable".
TEST(WatcherSchedule, WithoutSignallingByTokenTheVerdictIsUnverifiable) {
  setup given;
  given.token_signalling = false;
  given.member_ends_at_ms = 400;
  given.group_gone_at_ms = 500;
  given.lines = {{0, "term\n"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{0});
  EXPECT_EQ(times_of(result, "sweep"), std::vector<int64_t>{});
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
  EXPECT_EQ(result.status, 71);
}

// "leader-exit" during the grace: session mode ignores it, one-shot mode
// kills at once.
TEST(WatcherSchedule, LeaderExitDuringTheGraceKillsOnlyInOneShotMode) {
  for (int32_t session : {0, 1}) {
    setup given;
    given.session_mode = session;
    given.lines = {{0, "term\n"}, {500, "leader-exit\n"}};
    outcome result = run_watcher_with(given);
    EXPECT_EQ(times_of(result, "group-kill"), std::vector<int64_t>{session ? 3000 : 500}) << session;
  }
}

// The end of descriptor 3 moves the watcher on only in state 0: in states 1 to
// 3 nothing more happens, and each state ends as it would have without it.
TEST(WatcherFaults, TheChannelsEndChangesNothingInStatesOneToThree) {
  struct eof_case {
    const char *name;
    int32_t session_mode;
    uint32_t delay_ms;
    uint32_t grace_ms;
    std::string line;  // what moves the watcher out of state 0 at 0 ms
    std::vector<int64_t> terms, kills;
  } cases[] = {
      {"stdin_ended", 1, 1000, 200, "stdin-end\n", {1000}, {1200}},
      {"terminating", 0, 0, 3000, "term\n", {0}, {3000}},
      {"killing", 0, 0, 3000, "reap\n", {}, {0}},
  };
  for (const eof_case &c : cases) {
    setup given;
    given.session_mode = c.session_mode;
    given.stdin_end_delay_ms = c.delay_ms;
    given.grace_ms = c.grace_ms;
    given.lines = {{0, c.line}, {300, ""}};
    outcome result = run_watcher_with(given);
    EXPECT_EQ(times_of(result, "group-term"), c.terms) << c.name;
    EXPECT_EQ(times_of(result, "group-kill"), c.kills) << c.name;
    EXPECT_EQ(result.verdict, "group-unverifiable\n") << c.name;
    EXPECT_EQ(result.status, 71) << c.name;
    EXPECT_EQ(times_of(result, "stuck"), std::vector<int64_t>{}) << c.name;
  }
}

// Lines that depend on the state: "term" while killing is ignored; in session
// mode "leader-exit" is ignored only during the grace and kills at once in
// states 0 and 1.
TEST(WatcherSchedule, ControlLinesDependOnTheState) {
  struct line_case {
    const char *name;
    int32_t session_mode;
    uint32_t delay_ms;
    std::vector<std::pair<int64_t, std::string>> lines;
    std::vector<int64_t> terms, kills;
  } cases[] = {
      {"term while killing", 0, 0, {{0, "reap\n"}, {100, "term\n"}}, {}, {0}},
      {"leader-exit in session mode while watching", 1, 0, {{0, "leader-exit\n"}}, {}, {0}},
      {"leader-exit in session mode during the stdin-end wait", 1, 1000,
       {{0, "stdin-end\n"}, {300, "leader-exit\n"}}, {}, {300}},
  };
  for (const line_case &c : cases) {
    setup given;
    given.session_mode = c.session_mode;
    given.stdin_end_delay_ms = c.delay_ms;
    given.lines = c.lines;
    outcome result = run_watcher_with(given);
    EXPECT_EQ(times_of(result, "group-term"), c.terms) << c.name;
    EXPECT_EQ(times_of(result, "group-kill"), c.kills) << c.name;
    EXPECT_EQ(result.verdict, "group-unverifiable\n") << c.name;
    ASSERT_FALSE(result.events.empty()) << c.name;
    EXPECT_EQ(result.events.back().second, c.kills[0] + 1500) << c.name;
  }
}

// The group SIGTERM finds the group gone after a sweep that reached nothing,
// and signalling by token is gone by the sweep that follows: that sweep can
// prove nothing, and the verdict is "group-unverifiable" at once, before the
// watcher waits again (the wait after the one that brought "term" would fail
// and kill the group).
TEST(WatcherFaults, SignallingLostOnceTheGroupIsFoundGoneIsUnverifiableAtOnce) {
  setup given;
  given.member_ends_at_ms = 0;
  given.group_gone_at_ms = 0;
  given.token_signalling_lost_at_group_end = true;
  given.lines = {{0, "term\n"}};
  given.faults = {{0, "poll:2:EBADF"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{0});
  EXPECT_EQ(times_of(result, "group-kill"), std::vector<int64_t>{});
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
  EXPECT_EQ(result.status, 71);
}

// The group SIGKILL fails. Only ESRCH means the group is gone: with the member
// already ended, a second sweep (which exits before the clock would note it)
// then proves the tree gone at once; EPERM (the group is there but may not be
// signalled) proves nothing, so the sweeps go on until the last one before the
// kill deadline, and the verdict is unverifiable.
TEST(WatcherFaults, OnlyEsrchFromTheGroupKillMeansTheGroupIsGone) {
  struct kill_case {
    const char *fault;
    std::vector<int64_t> first_sweeps;
    const char *verdict;
    int status;
    int64_t last_ms;
  } cases[] = {
      {"kill:1:ESRCH", {0}, "group-absent\n", 0, 0},
      {"kill:1:EPERM", {0, 100}, "group-unverifiable\n", 71, 1400},
  };
  for (const kill_case &c : cases) {
    setup given;
    given.member_ends_at_ms = 0;
    given.lines = {{0, "reap\n"}};
    given.faults = {{0, c.fault}};
    outcome result = run_watcher_with(given);
    std::vector<int64_t> sweeps = times_of(result, "sweep");
    sweeps.resize(std::min<size_t>(sweeps.size(), 2));
    EXPECT_EQ(sweeps, c.first_sweeps) << c.fault;
    EXPECT_EQ(result.verdict, c.verdict) << c.fault;
    EXPECT_EQ(result.status, c.status) << c.fault;
    ASSERT_FALSE(result.events.empty()) << c.fault;
    EXPECT_EQ(result.events.back().second, c.last_ms) << c.fault;
  }
}

// A group whose members are all zombies from "term" on, until they are reaped
// at 1000 ms: macOS answers a signal to it with EPERM, Linux with success.
// Neither is ESRCH, so on both the watcher waits for the reaping and proves the
// tree gone with its first wake after it, at the same times.
TEST(WatcherSchedule, AGroupOfZombiesIsPresentUntilReapedWhateverTheSignalAnswers) {
  std::vector<outcome> results;
  for (int answer : {0, EPERM}) {
    setup given;
    given.member_ends_at_ms = 0;
    given.group_zombies_from_ms = 0;
    given.group_zombie_answer = answer;
    given.group_gone_at_ms = 1000;
    given.lines = {{0, "term\n"}};
    results.push_back(run_watcher_with(given));
  }
  for (const outcome &result : results) {
    EXPECT_EQ(result.verdict, "group-absent\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(result.events.empty());
    EXPECT_GE(result.events.back().second, 1000);
    EXPECT_LE(result.events.back().second, 1025);
  }
  EXPECT_EQ(results[0].events, results[1].events);
}

// Without signalling by token the first sweep of "term" gives -2; when the
// group SIGTERM then finds the group gone, the verdict comes at once, before
// the watcher waits again (the wait after the one that brought "term" would
// fail and kill the group).
TEST(WatcherFaults, AnUnavailableFirstSweepWithTheGroupGoneIsUnverifiableAtOnce) {
  setup given;
  given.token_signalling = false;
  given.group_gone_at_ms = 0;
  given.lines = {{0, "term\n"}};
  given.faults = {{0, "poll:2:EBADF"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(times_of(result, "group-term"), std::vector<int64_t>{0});
  EXPECT_EQ(times_of(result, "group-kill"), std::vector<int64_t>{});
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
  EXPECT_EQ(result.status, 71);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events.back().second, 0);
}

// The monotonic clock fails. Where a deadline is set or tested the watcher
// kills the group and ends unverified; where it only plans the next sweep
// nothing changes but that plan (the next wake sweeps again at once).
TEST(WatcherFaults, AnUnreadableClockKillsTheGroupWhereADeadlineNeedsIt) {
  struct clock_case {
    const char *name;
    int32_t session_mode;
    uint32_t delay_ms;
    const char *line;
    std::pair<int64_t, std::string> fault;
    std::vector<int64_t> terms, kills, first_sweeps;
  } cases[] = {
      {"the grace's deadline cannot be set", 0, 0, "term\n", {0, "clock_gettime:2"},
       {0}, {0}, {0}},
      {"the stdin-end deadline cannot be set", 1, 1000, "stdin-end\n",
       {0, "clock_gettime:1"}, {}, {0}, {}},
      {"the clock is lost during the grace", 0, 0, "term\n",
       {1000, "clock_gettime:1:EINVAL:0"}, {0}, {1000}, {0, 100}},
      {"the plan after the first sweep is lost", 0, 0, "term\n", {0, "clock_gettime:1"},
       {0}, {3000}, {0, 0}},
  };
  for (const clock_case &c : cases) {
    setup given;
    given.session_mode = c.session_mode;
    given.stdin_end_delay_ms = c.delay_ms;
    given.lines = {{0, c.line}};
    given.faults = {c.fault};
    outcome result = run_watcher_with(given);
    std::vector<int64_t> sweeps = times_of(result, "sweep");
    sweeps.resize(std::min(sweeps.size(), c.first_sweeps.size()));
    EXPECT_EQ(times_of(result, "group-term"), c.terms) << c.name;
    EXPECT_EQ(times_of(result, "group-kill"), c.kills) << c.name;
    EXPECT_EQ(sweeps, c.first_sweeps) << c.name;
    EXPECT_EQ(result.verdict, "group-unverifiable\n") << c.name;
    EXPECT_EQ(result.status, 71) << c.name;
  }
}

// A failed wait other than EINTR is a request to kill, in any state; EINTR
// only waits again.
TEST(WatcherFaults, AFailedWaitKillsTheGroupUnlessInterrupted) {
  struct poll_case {
    const char *line;  // nullptr: the watcher stays in state 0
    std::pair<int64_t, std::string> fault;
    std::vector<int64_t> kills;
  } cases[] = {
      {"term\n", {500, "poll:1:ENOMEM"}, {500}},
      {"term\n", {500, "poll:1:EINTR:3"}, {3000}},
      {nullptr, {0, "poll:1:EBADF"}, {0}},
  };
  for (const poll_case &c : cases) {
    setup given;
    if (c.line != nullptr) given.lines = {{0, c.line}};
    given.faults = {c.fault};
    outcome result = run_watcher_with(given);
    EXPECT_EQ(times_of(result, "group-kill"), c.kills) << c.fault.second;
    EXPECT_EQ(result.verdict, "group-unverifiable\n") << c.fault.second;
    EXPECT_EQ(result.status, 71) << c.fault.second;
    EXPECT_EQ(times_of(result, "stuck"), std::vector<int64_t>{}) << c.fault.second;
  }
}

// "term" finds the leader's group already gone and the first sweep finds
// nothing; a member that the next sweep reaches keeps the verdict from being
// group-absent: the sweep after the group signal is a sweep of its own.
TEST(WatcherSchedule, TheSweepAfterFindingTheGroupGoneIsARealSweep) {
  setup given;
  given.group_gone_at_ms = 0;
  given.member_appears_after_sweeps = 1;
  given.grace_ms = 300;
  given.lines = {{0, "term\n"}};
  outcome result = run_watcher_with(given);
  EXPECT_EQ(result.verdict, "group-unverifiable\n");
  EXPECT_EQ(result.status, 71);
}

}  // namespace
